/*
 * Checks that the preference panes and the configuration record stay in step in both directions. A
 * typical test shows a pane, works a control and reads the key back with stored(), then changes
 * the key with store() and runs the main loop until the control follows. Widgets are found by
 * their object names, which makes those names part of what is tested. Other tests look at the
 * preferences window as a whole, tab by tab. Pane registrations, the library file chooser and the
 * recent libraries outlive a single test, so the tests that change them put them back at their
 * end.
 */
#include "playback/PlaybackFixture.h"

#include "FixtureServices.h"
#include "app/MacPlaybackSettingsViewController.h"
#include "app/MacPreferencePanes.h"
#include "app/MediaLibraryStartup.h"
#include "app/AppPanes.h"
#include "ui/marks/MarksListPanes.h"
#include "media-library/CVNIMediaLibrary.h"
#include "platform/foundation/UserDefaults.h"
#include "app/PreferencesWindowController.h"
#include "model/CVNPlaybackParams.h"
#include "support/TestSupport.h"
#include "ui/marks/CVNFormattedTextField.h"
#include "ui/marks/MacAudioMarkPresetListEditorViewController.h"
#include "ui/marks/CVNPlaybackParamNumberFormatter.h"
#include "utilities/CVNPerformBlock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

namespace {

using namespace vtest::playback;

// Adds the pane services to the playback fixture, so that panes made in a test work on this
// fixture's controller and player.
struct PreferencePanesTest : PlaybackFixture {
    void SetUp() override {
        PlaybackFixture::SetUp();
        make();
        // Comes last because the services are handed the controller and the player of the fixture.
        installFixtureServices(controller, apc);
    }
    void TearDown() override {
        // Removed before the fixture is torn down, so that no pane made later finds services tied
        // to its player.
        CVNPaneServices::install(nullptr);
        PlaybackFixture::TearDown();
    }
    // Draining the main queue lets work queued by showing the pane finish before a test reads its
    // widgets. The caller must hold the returned pointer for as long as it uses them.
    template <typename Pane> std::shared_ptr<Pane> show() {
        auto pane = std::make_shared<Pane>();
        pane->view()->show();
        drainMain();
        return pane;
    }
    // The search covers the whole view tree and matches both type and object name. A miss records
    // a failure but does not end the test: the caller gets null.
    template <typename Widget>
    static Widget* child(const std::shared_ptr<appkit::ViewController>& pane, const char* name) {
        auto* widget = pane->view()->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // The read runs in the record's own block, and the call returns only after the block has run,
    // which is why it can fill a local variable by reference.
    QVariant stored(const QString& key) {
        QVariant value;
        cvnPerformBlockAndWait(config(), [&] { value = config()->valueForKey(key); });
        return value;
    }
    // Writes past the panes, as a change made elsewhere would, so a test can see whether a control
    // follows.
    void store(const QString& key, const QVariant& value) {
        cvnPerformBlockAndWait(config(), [&] { config()->setValueForKey(value, key); });
    }
};

TEST_F(PreferencePanesTest, EveryTabShowsItsOwnPaneInsteadOfAStandIn) {
    PreferencesWindowController prefs;
    // Each row tests for its pane's class with a cast that gives null, and so false, for any other
    // controller. The lambdas capture nothing and therefore convert to plain function pointers,
    // which lets one table hold a different class in each row.
    const struct {
        PreferencesWindowController::Tab tab;
        bool (*isPane)(const std::shared_ptr<appkit::ViewController>&);
    } rows[] = {
        {PreferencesWindowController::Globals,
         [](const auto& p) { return bool(std::dynamic_pointer_cast<MacGlobalsViewController>(p)); }},
        {PreferencesWindowController::Durations,
         [](const auto& p) { return bool(std::dynamic_pointer_cast<MacDurationsViewController>(p)); }},
        {PreferencesWindowController::Defaults,
         [](const auto& p) { return bool(std::dynamic_pointer_cast<MacDefaultsSettingsViewController>(p)); }},
        {PreferencesWindowController::Advanced,
         [](const auto& p) { return bool(std::dynamic_pointer_cast<MacAdvancedPreferencesViewController>(p)); }},
    };
    for (const auto& row : rows) {
        prefs.selectTab(row.tab);
        EXPECT_TRUE(row.isPane(prefs.paneOfTab(row.tab)))
            << PreferencesWindowController::titleOfTab(row.tab).toStdString();
        EXPECT_EQ(prefs.window()->windowTitle(), PreferencesWindowController::titleOfTab(row.tab));
    }
}

// Each check box writes its own key, and a change made elsewhere (a menu, a restored backup) shows at once.
TEST_F(PreferencePanesTest, GlobalsBoxesWriteTheirKeyAndFollowTheRecord) {
    auto pane = show<MacGlobalsViewController>();
    // The key can't be derived from the box's name: globalLineGainPanButton goes with
    // globalGainPan, without "Line".
    const struct {
        const char* box;
        const char* key;
    } rows[] = {{"globalTempoPitchButton", "globalTempoPitch"},
                {"globalPlaybackGainPanButton", "globalPlaybackGainPan"},
                {"globalPlaybackPanModeButton", "globalPlaybackPanMode"},
                {"globalPlaybackEQButton", "globalPlaybackEQ"},
                {"globalLineGainPanButton", "globalGainPan"},
                {"globalLinePanModeButton", "globalLinePanMode"},
                {"globalLineEQButton", "globalLineEQ"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.box);
        const QString key = QString::fromLatin1(row.key);
        auto* box = child<QCheckBox>(pane, row.box);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->isChecked(), stored(key).toBool()) << "the pane opens showing the record";
        // Working from the present value makes the row independent of the default: a box that
        // opens unchecked is clicked to true, then set back to false through the record.
        const bool was = box->isChecked();
        // Clicks near the left edge, where the indicator is. The widget can be wider than its
        // label, and a click at its centre could then miss the part that reacts.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
        EXPECT_EQ(stored(key).toBool(), !was);
        store(key, was);
        // The record's change reaches the box through the main loop, so it is awaited rather than
        // read at once.
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return box->isChecked() == was; }));
        EXPECT_EQ(stored(key).toBool(), was) << "showing the record's value writes nothing back";
    }
}

TEST_F(PreferencePanesTest, DurationsAreRoundedToTheRecordsStepAndFollowIt) {
    auto pane = show<MacDurationsViewController>();
    const struct {
        const char* field;
        const char* key;
        double entered, kept;
    } rows[] = {{"jumpBackwardSecondsField", "jumpBackwardSeconds", 7, 7},
                {"jumpForwardSecondsField", "jumpForwardSeconds", 12, 12},
                {"loopDelaySecondsField", "loopDelaySeconds", 2.3, 2.3},
                {"delayedPlaybackTimeField", "delayedPlaybackTime", 3, 3},
                {"displayAudioMarkLeadInTimeField", "displayAudioMarkLeadInTime", 3, 3}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.field);
        auto* field = child<QDoubleSpinBox>(pane, row.field);
        ASSERT_NE(field, nullptr);
        // The record is read right after this with no loop run between, so the write has to happen
        // within setValue() itself.
        field->setValue(row.entered);
        EXPECT_NEAR(stored(QString::fromLatin1(row.key)).toDouble(), row.kept, 1e-9);
    }
    // 4.5 differs from the 2.3 entered above, so the wait can't be met by the value the field
    // already shows.
    store(QStringLiteral("loopDelaySeconds"), 4.5);
    auto* delay = child<QDoubleSpinBox>(pane, "loopDelaySecondsField");
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return qAbs(delay->value() - 4.5) < 1e-9; }));
}

TEST_F(PreferencePanesTest, AdvancedChoosesTheStretchingQuality) {
    auto pane = show<MacAdvancedPreferencesViewController>();
    auto* quality = child<QComboBox>(pane, "audioQualityPopUpButton");
    ASSERT_NE(quality, nullptr);
    ASSERT_EQ(quality->count(), 2);
    // Looked up by the quality stored as the item's data, so the order and wording of the entries
    // don't matter.
    const int hq = quality->findData(int(CVNAudioPlayerQualityHQ));
    quality->setCurrentIndex(hq);
    // Setting the index in code does not emit activated(), which Qt keeps for a choice made by the
    // user, so the signal is sent by hand.
    emit quality->activated(hq);
    // The record keeps a word and the pop-up a number: HQ is kept as "Best", and "Better" must
    // select Pro.
    EXPECT_EQ(stored(QStringLiteral("audioQuality")).toString(), QStringLiteral("Best"));
    store(QStringLiteral("audioQuality"), QStringLiteral("Better"));
    ASSERT_TRUE(
        vtest::runMainLoopUntil([&] { return quality->currentData().toInt() == int(CVNAudioPlayerQualityPro); }));
}

// Every setting the preferences carry has its control on its tab, shown once the tab is chosen: none lives only in
// the record.
TEST_F(PreferencePanesTest, EverySettingsControlIsShownOnItsTab) {
    store(QStringLiteral("stopAtEndOfSong"), true); // opens the gap with the next-track option
    const QStringList marksPanes{QStringLiteral("MacMarksTableViewController"),
                                 QStringLiteral("MacMarksSettingsViewController")};
    // Registration holds for the whole program, so the state found here decides whether it is
    // undone at the end.
    const bool marksRegistered = AppPaneFactory::isRegistered(marksPanes[1]);
    registerMarksListPanes();
    PreferencesWindowController prefs;
    prefs.showWindow();
    const struct {
        PreferencesWindowController::Tab tab;
        QStringList controls;
    } rows[] = {
        {PreferencesWindowController::Playback,
         {"regularPlaybackCell", "playlistRepeatCell", "stopAtEndOfTrackCell", "moveToTheNextTrackButton",
          "saveLastPlayedPositionButton"}},
        {PreferencesWindowController::Globals,
         {"globalTempoPitchButton", "globalPlaybackGainPanButton", "globalPlaybackPanModeButton",
          "globalPlaybackEQButton", "globalLineGainPanButton", "globalLinePanModeButton", "globalLineEQButton"}},
        {PreferencesWindowController::Audiomarks,
         {"autoPlayButton", "playNextButton", "autoLoopVideoButton", "displayAudiomarksButton"}},
        {PreferencesWindowController::Durations,
         {"jumpBackwardSecondsField", "jumpForwardSecondsField", "loopDelaySecondsField", "fadeInTimeField",
          "fadeOutTimeField", "delayedPlaybackEnabledButton", "delayedPlaybackTimeField",
          "displayAudioMarkLeadInTimeField", "displayAudioMarkDisplayTimeField"}},
        {PreferencesWindowController::Defaults, {"tempoTextField", "pitchTextField", "gainTextField"}},
        {PreferencesWindowController::Advanced,
         {"audioQualityPopUpButton", "mixerOutputGainField", "megabytesOfDataToCacheField", "backupFolderChooseButton",
          "musicLibraryFileChooseButton"}},
    };
    for (const auto& row : rows) {
        prefs.selectTab(row.tab);
        // isVisibleTo() below looks only at the widgets up to the window, so the window's own
        // visibility is checked here.
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return prefs.window()->isVisible(); }));
        drainMain();
        for (const QString& name : row.controls) {
            auto* control = prefs.window()->findChild<QWidget*>(name);
            // True when neither the control nor a parent below the window is hidden. A control
            // left on a page that is not the chosen one fails here.
            EXPECT_TRUE(control && control->isVisibleTo(prefs.window()))
                << PreferencesWindowController::titleOfTab(row.tab).toStdString() << ": " << name.toStdString();
        }
    }
    // Closed before the panes are unregistered, so the window is no longer showing when their
    // factories go.
    prefs.close();
    if (!marksRegistered) // other tests of this program expect the stand-ins
        for (const QString& name : marksPanes)
            AppPaneFactory::registerPane(name, {});
}

// The fades' lengths, the output gain (shown in decibels, kept as a factor) and the audio cache's limit (0 shows as
// no limit) each write their key and follow it.
TEST_F(PreferencePanesTest, FadesOutputGainAndCacheLimitWriteTheirKeysAndFollowThem) {
    // Both panes stay open during the whole loop; the rows hold them through their common base
    // class.
    auto durations = show<MacDurationsViewController>();
    auto advanced = show<MacAdvancedPreferencesViewController>();
    const struct {
        std::shared_ptr<appkit::ViewController> pane;
        const char* field;
        const char* key;
        double shown, stored;   // typed in the field, and what the record then holds
        double other, follows; // stored elsewhere, and what the field then shows
    } rows[] = {
        {durations, "fadeInTimeField", "fadeInTime", 2.5, 2.5, 1.0, 1.0},
        {durations, "fadeOutTimeField", "fadeOutTime", 4, 4, 0.5, 0.5},
        {advanced, "mixerOutputGainField", "mixerOutputGain", -6, 0.501187, 2.0, 6.0},
        {advanced, "megabytesOfDataToCacheField", "megabytesOfDataToCache", 500, 500, 0, 0},
    };
    // For the gain the two directions are each other's inverse: -6 dB is kept as 10^(-6/20) =
    // 0.501187, and a stored factor of 2.0 shows as 20 * log10(2) = 6.02, within the 0.05 allowed
    // of 6.0. The other rows keep the number as typed.
    for (const auto& row : rows) {
        auto* field = child<QDoubleSpinBox>(row.pane, row.field);
        ASSERT_NE(field, nullptr);
        field->setValue(row.shown);
        EXPECT_NEAR(stored(QString::fromLatin1(row.key)).toDouble(), row.stored, 1e-4) << row.field;
        store(QString::fromLatin1(row.key), row.other);
        EXPECT_TRUE(vtest::runMainLoopUntil([&] { return std::abs(field->value() - row.follows) < 0.05; }))
            << row.field << " shows " << field->value();
    }
    // Relies on the last row having left 0 in the record, and therefore in this field.
    EXPECT_EQ(child<QDoubleSpinBox>(advanced, "megabytesOfDataToCacheField")->text(), QStringLiteral("No limit"));
}

// Stop at End of Track opens the gap under it with its next-track option, which writes the record's key and
// follows it; "Show marks on the waveform" of the Audiomarks tab does the same for the marks' display.
TEST_F(PreferencePanesTest, EndOfTrackAndMarkDisplayOptionsWriteTheirKeysAndFollowThem) {
    auto playback = show<MacPlaybackSettingsViewController>();
    QCheckBox* next = playback->moveToTheNextTrackButton();
    ASSERT_NE(next, nullptr);
    // Starts from the state in which the option is hidden, so its appearance after the click is
    // due to the click.
    store(QStringLiteral("stopAtEndOfSong"), false);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !next->isVisible(); }));
    playback->stopAtEndOfTrackCell()->click();
    EXPECT_TRUE(stored(QStringLiteral("stopAtEndOfSong")).toBool());
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return next->isVisible(); })) << "the gap holds the option";
    EXPECT_EQ(next->text(), QStringLiteral("Then move to the next track"));
    next->click();
    EXPECT_TRUE(stored(QStringLiteral("nextTrackAfterStopAtEndOfSong")).toBool());
    // The setting has to get as far as the player, not just the record, and the player learns of
    // it while the main loop runs.
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return apc->nextTrackAfterStopAtEndOfSong(); }));
    store(QStringLiteral("nextTrackAfterStopAtEndOfSong"), false);
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return !next->isChecked(); })) << "a change elsewhere shows";
    // Choosing the regular mode ends stopping at the end of the track, so the option under it has
    // to go again.
    playback->regularPlaybackCell()->click();
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return !next->isVisible(); }));

    auto marks = std::make_shared<MacMarksSettingsViewController>();
    marks->view()->show();
    drainMain();
    QCheckBox* display = marks->displayAudiomarksButton();
    ASSERT_NE(display, nullptr);
    // The box is clicked only when it differs from the wanted state. Opened checked, it is clicked
    // three times; opened unchecked, twice, since the first round then only checks the agreement.
    // Either way it ends off, which makes the stored true that follows a real change.
    for (bool on : {false, true, false}) {
        if (display->isChecked() != on)
            display->click();
        EXPECT_EQ(stored(QStringLiteral("displayAudioMarksDuringPlayback")).toBool(), on);
        EXPECT_TRUE(vtest::runMainLoopUntil([&] { return apc->displayAudioMarksDuringPlayback() == on; })) << on;
    }
    store(QStringLiteral("displayAudioMarksDuringPlayback"), true);
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return display->isChecked(); })) << "a change elsewhere shows";
}

// The Advanced tab's music library row shows the file, says when it is gone, and its button chooses another.
TEST_F(PreferencePanesTest, AdvancedShowsTheMusicLibraryFileAndChoosesAnother) {
    // Opens the application's own preferences file, which lasts beyond the test; the list of
    // recent libraries found there is kept and written back at the end.
    platform::UserDefaults recent(CVNIMediaLibrary::applicationPreferencesFilePath());
    const QVariant kept = recent.objectForKey(QStringLiteral("iTunesRecentDatabases"));
    QTemporaryDir dir;
    const QString gone = dir.filePath(QStringLiteral("gone.xml"));
    const QString chosen = dir.filePath(QStringLiteral("chosen.xml"));
    // Creates an empty file, so that "chosen.xml" exists while "gone.xml" never does.
    QFile file(chosen);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    CVNIMediaLibrary::addRecentLibraryDatabase(QUrl::fromLocalFile(gone));
    QString startedIn;
    // Takes the place of the file dialog and answers at once, so the click below returns with the
    // choice already made and no loop has to run. It also notes the folder in which the dialog
    // would have opened.
    MediaLibraryStartup::setLibraryFileChooser(
        [&](QWidget*, const QString& folder, std::function<void(const QString&)> done) {
            startedIn = folder;
            done(chosen);
        });

    auto pane = show<MacAdvancedPreferencesViewController>();
    auto* label = child<QLabel>(pane, "musicLibraryFileTextField");
    auto* button = child<QPushButton>(pane, "musicLibraryFileChooseButton");
    ASSERT_TRUE(label && button);
    EXPECT_TRUE(label->text().contains(QStringLiteral("cannot be found"))) << label->text().toStdString();
    EXPECT_TRUE(label->text().contains(QDir::toNativeSeparators(gone))) << label->text().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
    // The chooser starts in the folder of the missing file, which here is the temporary directory.
    EXPECT_EQ(startedIn, dir.path());
    EXPECT_EQ(label->text(), QDir::toNativeSeparators(chosen));
    // The newest library is the first of the list, so the chosen file has displaced the missing
    // one.
    EXPECT_EQ(QUrl(CVNIMediaLibrary::recentLibraryDatabases().value(0)).toLocalFile(), chosen);

    // The chooser holds references to this test's local variables and must not outlast them.
    MediaLibraryStartup::setLibraryFileChooser({});
    recent.setObject(kept, QStringLiteral("iTunesRecentDatabases"));
    recent.synchronize();
}

TEST_F(PreferencePanesTest, DefaultsEditTheDefaultParametersAndAnEmptyFieldIsNeutral) {
    // Defaults that differ from the neutral values show that an empty field does not follow them.
    const auto defaults = config()->defaultPlaybackParams();
    // Fatal, because everything below writes to this object or reads from it.
    ASSERT_TRUE(defaults);
    write(defaults, QStringLiteral("tempo"), 10.0f);
    write(defaults, QStringLiteral("pitch"), 2.0f);
    auto pane = show<MacDefaultsSettingsViewController>();
    EXPECT_EQ(pane->title(), QStringLiteral("Defaults"));
    auto* box = child<QGroupBox>(pane, "playbackParametersBox");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title(), QStringLiteral("Playback Parameters"));
    EXPECT_EQ(child<QLabel>(pane, "playbackParametersDescription")->text(),
              QStringLiteral("Change the default settings for all songs. Newly imported songs will start with these "
                             "values. These values will be applied when a setting is reset (double-tap the control)."));
    EXPECT_EQ(pane->tempoField()->accessibleName(), QStringLiteral("Tempo"));
    EXPECT_EQ(pane->pitchField()->accessibleName(), QStringLiteral("Pitch"));
    EXPECT_EQ(pane->gainField()->accessibleName(), QStringLiteral("Music Gain"));
    // The hint is built from 0, not from the 10 and 2 just stored, as are the formatters' values
    // below. Tempo is neutral at the factor 1.0, pitch and gain at 0.
    EXPECT_EQ(pane->tempoField()->placeholderText(), CVNPlaybackParams::stringFromTempo(0, false, 0, 0));
    EXPECT_EQ(pane->pitchField()->placeholderText(), CVNPlaybackParams::stringFromPitch(0, false, 0, 0));
    for (const auto& formatter : {pane->tempoFormatter(), pane->pitchFormatter(), pane->gainFormatter()})
        EXPECT_TRUE(formatter->manualValueDefault());
    EXPECT_EQ(pane->tempoFormatter()->valueDefault().toDouble(), 1.0) << "the song's own speed";
    EXPECT_EQ(pane->pitchFormatter()->valueDefault().toDouble(), 0.0);
    EXPECT_EQ(pane->gainFormatter()->valueDefault().toDouble(), 0.0);

    // The fields show the defaults and write them back.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !pane->pitchField()->text().isEmpty(); }));
    // Selecting everything makes the typed text replace the pitch on show instead of being
    // inserted into it.
    pane->pitchField()->setFocus();
    pane->pitchField()->selectAll();
    QTest::keyClicks(pane->pitchField(), QStringLiteral("-3"));
    // Ends the edit explicitly, so the test does not depend on the field losing focus.
    ASSERT_TRUE(pane->pitchField()->commitEditing());
    float pitch = 0;
    // The parameters are read in their own block on each pass. The exact comparison holds because
    // a float represents -3 exactly, and pitch lives outside the lambda so that a failure can
    // print the last value read.
    EXPECT_TRUE(vtest::runMainLoopUntil([&] {
        cvnPerformBlockAndWait(defaults, [&] { pitch = defaults->pitchAsFloat(); });
        return pitch == -3.0f;
    })) << pitch
        << " " << pane->pitchField()->text().toStdString();
}

} // namespace
