/*
 * Tests the lyrics pane against a real playback controller and songs from the playback fixture.
 * Set-up installs services over that controller, selects a song and only then makes the pane,
 * whose file lyrics come from a table in the fixture instead of from files. The tests edit the
 * text, change the current song or use the settings popover, then compare the pane with the song's
 * stored values and the user defaults. Those defaults are shared by the whole process, so tests
 * that write them remove them at the end.
 */
#include "playback/PlaybackFixture.h"

#include "app/MacLyricsPreferencesViewController.h"
#include "app/MacLyricsViewController.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/toolkit/CVNPaneServices.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace vtest::playback;

namespace {

// What the pane promises is a family the font database calls fixed-pitch; what fontconfig's "monospace" resolves to
// differs between machines.
bool isFixedPitchFamily(const QFont& font) {
    // QFontInfo tells which family was really matched, while the QFont itself would only repeat
    // the family asked for.
    return QFontDatabase::isFixedPitch(QFontInfo(font).family());
}

// Holds the store and controller weakly, so it does not prolong their life. Configuration data and
// object context are left empty here.
class SongServices : public CVNPaneServices {
public:
    std::weak_ptr<CVNMediaController> store;
    std::weak_ptr<AudioPlaybackController> apc;
    platform::ObjectPtr appController() override { return {}; }
    platform::ObjectPtr audioPlaybackController() override { return apc.lock(); }
    std::shared_ptr<CVNMediaController> cvnMediaController() override { return store.lock(); }
    std::shared_ptr<CVNConfigData> configData() override { return {}; }
    platform::ManagedObjectContextPtr managedObjectContext() override { return {}; }
    platform::ObjectPtr currentItemLocalData() override {
        auto c = apc.lock();
        return c ? c->currentItemLocalData() : nullptr;
    }
};

// 200 lines are far more than a view 300 pixels high can show, so there is a long way to scroll.
QString longLyrics() {
    QStringList lines;
    for (int k = 0; k < 200; ++k)
        lines << QStringLiteral("Line %1 of a song that goes on and on").arg(k);
    return lines.join(QLatin1Char('\n'));
}

struct LyricsPaneTest : PlaybackFixture {
    std::shared_ptr<MacLyricsViewController> pane;
    SongPtr song, other;
    // The lyrics each song's file is said to hold. A song with no entry yields an empty string.
    QHash<SongPtr, QString> fileLyrics;
    // Counts how often the pane asks for file lyrics, which shows whether it keeps the answer.
    int fileReads = 0;

    void SetUp() override {
        PlaybackFixture::SetUp();
        make();
        // The services and the current song are in place before the pane is made, so it can find
        // them from the start.
        auto services = std::make_shared<SongServices>();
        services->store = controller;
        services->apc = apc;
        CVNPaneServices::install(services);
        song = addSong(QStringLiteral("Verse"), 10.0);
        other = addSong(QStringLiteral("Chorus"), 10.0);
        fileLyrics[song] = QStringLiteral("la la");
        select(song);
        pane = MacAudioBaseViewController::make<MacLyricsViewController>();
        pane->setFileLyricsSource([this](const SongPtr& s) {
            ++fileReads;
            return fileLyrics.value(s);
        });
        pane->view()->resize(400, 300);
        pane->view()->show();
        drainMain();
    }
    void TearDown() override {
        // Taken down in the reverse order of SetUp: the pane goes while the services and playback
        // objects it may use still exist.
        pane.reset();
        CVNPaneServices::install(nullptr);
        PlaybackFixture::TearDown();
    }
    // Waits until the controller reports the new song, as the change may not be visible at once. A
    // failed assertion leaves only this helper, so the test calling it goes on.
    void select(const SongPtr& s) {
        apc->setCurrentItemLocalData(s);
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return apc->currentItemLocalData() == s; }));
        drainMain();
    }
    // The flag is read inside the song's own block. Since the call waits for the block, writing to
    // a local by reference is sound.
    bool edited(const SongPtr& s) {
        bool on = false;
        cvnPerformBlockAndWait(s, [&] { on = s->lyricsUserEditedAsBool(); });
        return on;
    }
    QString stored(const SongPtr& s) {
        QString text;
        cvnPerformBlockAndWait(s, [&] { text = s->valueForKey(QStringLiteral("lyrics")).toString(); });
        return text;
    }
};

TEST_F(LyricsPaneTest, TypingMarksTheLyricsEditedUntilTheyEqualTheFileLyricsAgain) {
    QTextEdit* text = pane->lyricsTextView();
    // Typing goes through the text cursor, as the key handling of the text view does.
    const auto type = [text](const QString& typed) {
        text->moveCursor(QTextCursor::End);
        // One character at a time, so that each is an edit of its own. Typing "la" passes through
        // "l" first.
        for (const QChar c : typed)
            text->textCursor().insertText(QString(c));
    };
    const auto backspace = [text] {
        text->moveCursor(QTextCursor::End);
        QTextCursor cursor = text->textCursor();
        cursor.deletePreviousChar();
    };
    type(QStringLiteral("la"));
    EXPECT_TRUE(edited(song)) << "typed text differs from the file lyrics";
    // The text grows from "la" to "la la", which is exactly what the file holds, so the flag set
    // by the first edits has to clear again.
    type(QStringLiteral(" la"));
    EXPECT_EQ(stored(song), QStringLiteral("la la")) << "the edit is saved to the song";
    EXPECT_FALSE(edited(song)) << "it equals the file lyrics";
    type(QStringLiteral("!"));
    EXPECT_TRUE(edited(song));
    backspace();
    EXPECT_FALSE(edited(song)) << "deleting the addition clears the flag";
    // Seven edits have been made by now, 2 + 3 + 1 insertions and one deletion, yet the source was
    // asked only once.
    EXPECT_EQ(fileReads, 1) << "the file lyrics are fetched once per song";

    // Another song: the next edit fetches its file lyrics; it has none, so any text counts as edited.
    select(other);
    // Selecting a song only marks its file lyrics as outdated. They are fetched at the next edit,
    // so the count reaches 2 only after the typing below.
    EXPECT_TRUE(pane->fileLyricsNeedsUpdate());
    EXPECT_EQ(text->toPlainText(), QString()) << "the new song's lyrics are shown";
    type(QStringLiteral("x"));
    EXPECT_EQ(fileReads, 2);
    EXPECT_TRUE(edited(other));
    EXPECT_FALSE(edited(song));
}

TEST_F(LyricsPaneTest, TheLyricsScrollInProportionToThePosition) {
    cvnPerformBlockAndWait(song, [&] { song->setValueForKey(longLyrics(), QStringLiteral("lyrics")); });
    // The lyrics were written straight to the song. Going to another song and back makes the pane
    // load them.
    select(other);
    select(song);
    QScrollBar* bar = pane->lyricsTextView()->verticalScrollBar();
    // With a range above 100, the tolerance of one step used below is less than one percent of the
    // way.
    ASSERT_GT(bar->maximum(), 100);
    // The song lasts 10 seconds, so time 5 gives 5 / 10 = 0.5 of the range. The fourth row comes
    // when the bar is at the end and auto scroll is off, so it must stay there. The fifth repeats
    // the time 2.5 with auto scroll on and moves the bar to 0.25.
    struct Row {
        bool autoScroll;
        double time;
        double fraction; // of the scrollable height; -1 left where it was
    } const rows[] = {{true, 0, 0}, {true, 5, 0.5}, {true, 10, 1}, {false, 2.5, -1}, {true, 2.5, 0.25}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.time);
        const int before = bar->value();
        pane->setAutoScrollLyrics(r.autoScroll);
        pane->scrollLyricsToTime(r.time);
        if (r.fraction < 0)
            EXPECT_EQ(bar->value(), before);
        else
            EXPECT_NEAR(bar->value(), r.fraction * bar->maximum(), 1.0);
    }
    // A song of duration 0 never scrolls.
    cvnPerformBlockAndWait(song, [&] { song->setPlaybackDurationAsInterval(0); });
    // The last row left the bar a quarter of the way down, so a jump to either end would be
    // noticed.
    const int before = bar->value();
    pane->scrollLyricsToTime(1.0);
    EXPECT_EQ(bar->value(), before);
}

TEST_F(LyricsPaneTest, TheStoredAlignmentAndFontComeBackWithTheNextPane) {
    auto& defaults = platform::UserDefaults::standard();
    defaults.setObject(2, QStringLiteral("lyricsTextAlignment"));
    defaults.setObject(true, QStringLiteral("lyricUseMonoSpaceFont"));
    defaults.setObject(500, QStringLiteral("lyricFontSize")); // beyond the largest size offered
    // A second pane, made after the defaults were written. The one from SetUp was created before
    // them and could not show that stored values are read back.
    auto next = MacAudioBaseViewController::make<MacLyricsViewController>();
    next->view();
    EXPECT_EQ(next->lyricsTextView()->alignment(), Qt::AlignRight);
    EXPECT_TRUE(next->lyricUseMonoSpaceFont());
    EXPECT_TRUE(isFixedPitchFamily(next->lyricsTextView()->font()));
    // The stored 500 is cut to the largest size, 100.
    EXPECT_EQ(next->lyricsTextView()->font().pointSizeF(), 100.0);
    next->setLyricsTextAlignment(7);
    EXPECT_EQ(next->lyricsTextView()->alignment(), Qt::AlignRight) << "an unknown value leaves the alignment";
    for (const char* key : {"lyricsTextAlignment", "lyricUseMonoSpaceFont", "lyricFontSize"})
        defaults.removeObject(QString::fromLatin1(key));
}

// The settings button opens the display settings under it; each control writes its default and the pane shows
// the change at once, without being opened again.
TEST_F(LyricsPaneTest, TheSettingsPopoverChangesTheLookAtOnce) {
    auto& defaults = platform::UserDefaults::standard();
    auto* button = pane->view()->findChild<QToolButton*>(QStringLiteral("settingsButton"));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    auto popover = pane->lyricsPreferencesPopover();
    ASSERT_TRUE(popover->isShown());
    // The button's position is turned into screen coordinates, to be comparable with the geometry
    // of the popover's view.
    const QRect anchor(button->mapToGlobal(QPoint(0, 0)), button->size());
    const QRect shown = popover->view()->geometry();
    EXPECT_TRUE(shown.top() >= anchor.bottom() || shown.bottom() <= anchor.top()) << "beside the button, not over it";

    EXPECT_EQ(popover->fontSizeField()->minimum(), 10);
    EXPECT_EQ(popover->fontSizeField()->maximum(), 100);
    // This is the size with nothing stored, so it holds only while no earlier test leaves
    // lyricFontSize behind.
    EXPECT_EQ(popover->fontSizeField()->value(), 32);
    // setValue sends the same change signal as a user's input. The default and the pane are
    // checked directly afterwards, with no events processed in between.
    popover->fontSizeField()->setValue(48);
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("lyricFontSize")), 48);
    EXPECT_EQ(pane->lyricsTextView()->font().pointSizeF(), 48.0);

    popover->monoSpaceFontButton()->setChecked(true);
    EXPECT_TRUE(pane->lyricUseMonoSpaceFont());
    EXPECT_TRUE(isFixedPitchFamily(pane->lyricsTextView()->font()));
    EXPECT_EQ(pane->lyricsTextView()->font().pointSizeF(), 48.0) << "the size stays with the font";

    // The entry is looked up by its stored value 2, the one that means right-aligned in the
    // defaults, so its position in the list may change.
    const int right = popover->alignmentPopUp()->findData(2);
    popover->alignmentPopUp()->setCurrentIndex(right);
    // A combo box sends activated only for a choice made by the user, not for setCurrentIndex, so
    // the test sends it itself.
    emit popover->alignmentPopUp()->activated(right);
    EXPECT_EQ(pane->lyricsTextView()->alignment(), Qt::AlignRight);

    popover->autoScrollButton()->setChecked(false);
    EXPECT_FALSE(pane->autoScrollLyrics());

    popover->setTextColor(QColor(Qt::darkBlue));
    popover->setBackgroundColor(QColor(Qt::yellow));
    EXPECT_EQ(pane->lyricsTextView()->palette().color(QPalette::Text), QColor(Qt::darkBlue));
    EXPECT_EQ(pane->lyricsTextView()->palette().color(QPalette::Base), QColor(Qt::yellow));
    // A new alignment alters the format of the text document, and the pane must not take that for
    // typing.
    EXPECT_FALSE(edited(song)) << "a look change is no edit";

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(popover->isShown()) << "a second click closes it";
    // Removes every default the controls above have written, so that later tests start with the
    // standard look.
    for (const char* key : {"lyricFontSize", "lyricUseMonoSpaceFont", "lyricsTextAlignment", "autoScrollLyrics",
                            "lyricTextColor", "lyricBackgroundColor"})
        defaults.removeObject(QString::fromLatin1(key));
}

} // namespace
