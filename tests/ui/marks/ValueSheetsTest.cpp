/*
 * Runs the gain, pan, tempo and pitch entry sheets modally over a real window and checks what
 * typed text, buttons and keys leave in the playback parameters. Each test hands its steps to the
 * fixture, which starts the modal loop, performs them inside it and returns the sheet's response.
 * The stored value is then read back through the controller by key path, independently of the text
 * field.
 */
#include "playback/PlaybackFixture.h"

#include "platform/appkit/Window.h"
#include "platform/foundation/Bindings.h"
#include "ui/marks/CVNBoundSlider.h"
#include "ui/marks/CVNFormattedTextField.h"
#include "ui/marks/MacValueEntrySheets.h"
#include "utilities/CVNWidgetEnhancements.h"

#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace vtest::playback;

namespace {

struct ValueSheets : PlaybackFixture {
    SongPtr song;
    std::unique_ptr<appkit::Window> mainWindow;

    void SetUp() override {
        PlaybackFixture::SetUp();
        song = addSong(QStringLiteral("Tone"), 4.0);
        auto& c = make();
        c.setCurrentItemLocalData(song);
        // The parameter objects may appear only after the main loop has run, and the tests write
        // to them directly, so setup waits for them before building the window.
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.inputGainPlaybackParams() && c.tempoPlaybackParams(); }));
        mainWindow = std::make_unique<appkit::Window>();
        mainWindow->resize(600, 400);
        mainWindow->show();
    }
    void TearDown() override {
        // The window goes before the base fixture takes down what it set up.
        mainWindow.reset();
        PlaybackFixture::TearDown();
    }

    // Runs the sheet on the main window; the steps run inside its modal loop.
    int run(MacAudioBaseWindowController& sheet, const std::function<void(MacAudioBaseWindowController&)>& steps) {
        sheet.setAudioPlaybackController(apc);
        // The timer is queued before the modal call below blocks, so the steps run once its loop
        // turns. Capturing by reference works because that call returns only after the sheet has
        // ended.
        QTimer::singleShot(0, mainWindow.get(), [&] {
            // A failed ASSERT in the steps returns from their lambda only, so control still
            // reaches the check below.
            steps(sheet);
            // A failed step must not leave the loop running.
            if (!sheet.endRequested()) {
                ADD_FAILURE() << "the steps did not end the sheet";
                sheet.cancelButtonPressed();
            }
        });
        const int response = sheet.showWindowAsModalSheetFromWindow(mainWindow.get());
        drainMain();
        return response;
    }
    // Selecting everything first makes the keys replace the old text. Nothing is committed here;
    // the caller decides how the edit ends.
    static void type(CVNFormattedTextField* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }
    QVariant stored(const QString& keyPath) {
        QVariant value;
        // The read runs in a block performed on the song, and the wait lets it fill the local
        // variable before this function returns.
        cvnPerformBlockAndWait(song, [&] { value = apc->valueForKeyPath(keyPath); });
        return value;
    }
};

// The part before the dot names the parameters object and the rest its key; the first test splits
// the path there to reset the value.
const QString kLineGain = QStringLiteral("inputGainPlaybackParams.lineGainDb");
const QString kMusicGain = QStringLiteral("mediaGainPlaybackParams.fileGainDb");

} // namespace

TEST_F(ValueSheets, DoneAndReturnCommitTheFieldBeingEditedCancelDoesNot) {
    struct Case {
        const char* name;
        QString keyPath;
        std::function<void(SetGainWindowController&)> finish;
        int response;
        double result;
    };
    // Line gain and file gain each get one committing and one cancelling case, all typing -6.
    const Case cases[] = {
        {"Return", kLineGain, [](SetGainWindowController& s) { QTest::keyClick(s.textField(), Qt::Key_Return); },
         CVNWidget::kModalResponseStop, -6},
        {"Done without Return", kMusicGain,
         [](SetGainWindowController& s) { QTest::mouseClick(s.doneButton(), Qt::LeftButton); },
         CVNWidget::kModalResponseStop, -6},
        {"Escape", kLineGain, [](SetGainWindowController& s) { QTest::keyClick(s.textField(), Qt::Key_Escape); },
         CVNWidget::kModalResponseAbort, 0},
        {"Cancel", kMusicGain, [](SetGainWindowController& s) { QTest::mouseClick(s.cancelButton(), Qt::LeftButton); },
         CVNWidget::kModalResponseAbort, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to 0 dB for each case: the Return case leaves -6 in the line gain, which would
        // otherwise make the later Escape case fail.
        write(c.keyPath == kLineGain ? apc->inputGainPlaybackParams() : apc->mediaGainPlaybackParams(),
              c.keyPath.section(QLatin1Char('.'), 1), 0.0);
        drainMain();
        SetGainWindowController sheet;
        sheet.setGainKeyPath(c.keyPath);
        const int response = run(sheet, [&](MacAudioBaseWindowController& base) {
            auto& s = static_cast<SetGainWindowController&>(base);
            ASSERT_TRUE(s.isBound());
            // The binding must observe the path given to the sheet, since the same sheet class
            // edits both line and file gain.
            EXPECT_EQ(s.textField()->infoForBinding(QStringLiteral("value")).value(platform::kObservedKeyPathKey),
                      c.keyPath);
            type(s.textField(), QStringLiteral("-6"));
            c.finish(s);
        });
        EXPECT_EQ(response, c.response);
        EXPECT_FALSE(sheet.window()->isVisible());
        EXPECT_DOUBLE_EQ(stored(c.keyPath).toDouble(), c.result);
    }
}

TEST_F(ValueSheets, ASecondSheetBindsItsOwnFieldWhileTheFirstStillExists) {
    SetGainWindowController first;
    first.setGainKeyPath(kMusicGain);
    // The first sheet ends without an edit but stays alive, so its binding to the same key path
    // still exists when the second one binds.
    run(first, [](MacAudioBaseWindowController& s) { s.doneButtonPressed(); });
    SetGainWindowController second;
    second.setGainKeyPath(kMusicGain);
    run(second, [](MacAudioBaseWindowController& base) {
        auto& s = static_cast<SetGainWindowController&>(base);
        ASSERT_TRUE(s.isBound());
        type(s.textField(), QStringLiteral("+3 dB"));
        QTest::keyClick(s.textField(), Qt::Key_Return);
    });
    EXPECT_DOUBLE_EQ(stored(kMusicGain).toDouble(), 3);
    // A value the sheet's field shows follows the parameter while it is bound.
    write(apc->mediaGainPlaybackParams(), QStringLiteral("fileGainDb"), -12.0);
    drainMain();
    // The second sheet is already closed here, yet its field shows the new value because ending a
    // sheet does not unbind it.
    EXPECT_EQ(second.textField()->text(), vtest::shownNumber("-12.0dB"));
    EXPECT_TRUE(first.isBound());
    second.setupBindings(false);
    EXPECT_FALSE(second.isBound());
}

TEST_F(ValueSheets, PanSliderChangesStayWhenTheTypedEntryIsCancelled) {
    SetPanWindowController sheet;
    sheet.setPanKeyPath(QStringLiteral("inputPanPlaybackParams.linePan"));
    const int response = run(sheet, [&](MacAudioBaseWindowController& base) {
        auto& s = static_cast<SetPanWindowController&>(base);
        // Three quarters of the slider's travel on a pan scale from -1 to 1 is 0.75 * 2 - 1 = 0.5.
        s.panSlider()->setValue(s.panSlider()->maximum() * 3 / 4); // the user's move: 0.5 right
        drainMain();
        type(s.textField(), QStringLiteral("-1"));
        s.cancelButtonPressed();
    });
    EXPECT_EQ(response, CVNWidget::kModalResponseAbort);
    // Cancel drops only the typed -1; the slider's move was stored when it was made.
    EXPECT_NEAR(stored(QStringLiteral("inputPanPlaybackParams.linePan")).toDouble(), 0.5, 1e-6);
}

TEST_F(ValueSheets, TempoAndPitchShowTheirDefaultsAndTakeSpeedFactorsAndSemitones) {
    SetTempoWindowController tempo;
    run(tempo, [&](MacAudioBaseWindowController& base) {
        auto& s = static_cast<SetTempoWindowController&>(base);
        // The placeholder can arrive after the sheet opens, so the loop runs until it is there. A
        // default change of 0 percent reads as the factor 1.00.
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !s.tempoTextField()->placeholderText().isEmpty(); }));
        EXPECT_EQ(s.tempoTextField()->placeholderText(), vtest::shownNumber("1.00"));
        type(s.tempoTextField(), QStringLiteral("1.25x"));
        QTest::keyClick(s.tempoTextField(), Qt::Key_Return);
    });
    EXPECT_NEAR(stored(QStringLiteral("tempoPlaybackParams.tempo")).toDouble(), 25, 1e-6);
    EXPECT_EQ(tempo.tempoTextField()->text(), vtest::shownNumber("1.25x"));

    SetPitchWindowController pitch;
    run(pitch, [&](MacAudioBaseWindowController& base) {
        auto& s = static_cast<SetPitchWindowController&>(base);
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !s.pitchTextField()->placeholderText().isEmpty(); }));
        EXPECT_EQ(s.pitchTextField()->placeholderText(), vtest::shownNumber("0.00"));
        // The pitch entry accepts a unit after the number, and Done commits it without Return.
        type(s.pitchTextField(), QStringLiteral("-2.5 semi"));
        s.doneButtonPressed();
    });
    EXPECT_NEAR(stored(QStringLiteral("pitchPlaybackParams.pitch")).toDouble(), -2.5, 1e-6);
}

// Set Tempo in any locale: a point or the locale's separator is read; a text that is no number keeps the sheet open
// with the text in the field and a word on why, and the tempo as it was.
TEST_F(ValueSheets, SetTempoReadsAPointOrTheLocalesSeparatorAndSaysWhenATextIsNoNumber) {
    // Decides whether "1,20" counts as a number: it is read as 1.20 where the comma is the decimal
    // separator and refused elsewhere.
    const bool comma = QLocale().decimalPoint() == QStringLiteral(",");
    struct Case {
        QString typed;
        bool read;
        double tempo; // percent change, when read
    };
    // Factors become percent changes: 0.5x gives (0.5 - 1) * 100 = -50. "1.2 y" begins with a
    // number but is refused for what follows it.
    const Case cases[] = {
        {QStringLiteral("1.20"), true, 20}, {QStringLiteral("1,20"), comma, 20}, {QStringLiteral("0.5x"), true, -50},
        {QStringLiteral("fast"), false, 0}, {QStringLiteral("1.2 y"), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Starting from 0 percent lets a refused entry be recognised by the tempo still being 0.
        write(apc->tempoPlaybackParams(), QStringLiteral("tempo"), 0.0);
        drainMain();
        SetTempoWindowController sheet;
        bool stayedOpen = false;
        QString said, kept;
        run(sheet, [&](MacAudioBaseWindowController& base) {
            auto& s = static_cast<SetTempoWindowController&>(base);
            type(s.tempoTextField(), c.typed);
            QTest::keyClick(s.tempoTextField(), Qt::Key_Return);
            // The outcome is recorded before any cancel, because cancelling ends the sheet and
            // would hide whether Return had left it open.
            stayedOpen = !s.endRequested();
            said = s.entryErrorLabel()->isVisibleTo(s.window()) ? s.entryErrorLabel()->text() : QString();
            kept = s.tempoTextField()->text();
            // A refused entry has to be cancelled here, or the fixture would count the sheet still
            // open as a failure.
            if (stayedOpen)
                s.cancelButtonPressed();
        });
        EXPECT_EQ(stayedOpen, !c.read);
        EXPECT_NEAR(stored(QStringLiteral("tempoPlaybackParams.tempo")).toDouble(), c.read ? c.tempo : 0.0, 1e-4);
        if (c.read) {
            EXPECT_TRUE(said.isEmpty()) << said.toStdString();
        } else {
            // The message must quote the typed text, and the field must keep it for correction.
            EXPECT_TRUE(said.contains(c.typed)) << said.toStdString();
            EXPECT_EQ(kept, c.typed);
        }
    }
}
