// The side bar's lists are made when they first slide in: a start with the side bar closed makes neither, a mark
// added meanwhile is in the marks list once it is shown, and the up-next list shows the play queue; the next start
// brings both back shown and made, with the song's mark and the queue.
#include "ScenarioSupport.h"

using namespace scenario;

namespace {
constexpr unsigned long kSideBarM = 0x6d, kSideBarU = 0x75;
const QString kMarksMade = QStringLiteral("The side bar made its marks list");
const QString kUpNextMade = QStringLiteral("The side bar made its up-next list");
} // namespace

TEST(ScenarioSideBarLists, TheListsAreMadeWhenFirstShownWithWhatTheyFollowedAndComeBackAfterARestart) {
    VELLORA_SCENARIO_DESK(keyboard, pointer);
    const QString song = home.filePath(QStringLiteral("Side Bar Song.wav"));
    ASSERT_TRUE(home.makeSine(song, 12, 440));
    const QProcessEnvironment env = home.environment(x.display());
    {
        // A mark with the side bar closed: the marks list follows the song though it is not made.
        VelloraProcess app(env, {song});
        ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Side Bar Song"))) << app.output().toStdString();
        keyboard.press({XKeyboard::key('m')});
        ASSERT_TRUE(app.waitFor(QStringLiteral("Marks list shows 1 rows"))) << app.output().toStdString();
        EXPECT_FALSE(app.output().contains(kMarksMade)) << app.output().toStdString();
        EXPECT_FALSE(app.output().contains(kUpNextMade)) << app.output().toStdString();
        keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
        EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
    }
    {
        VelloraProcess next(env, {});
        ASSERT_TRUE(next.waitFor(QStringLiteral("Current song \"Side Bar Song\""))) << next.output().toStdString();
        ASSERT_TRUE(next.waitFor(QStringLiteral("Marks list shows 1 rows"))) << next.output().toStdString();
        ASSERT_TRUE(next.waitForMainWindowKeys()) << next.output().toStdString();
        EXPECT_TRUE(next.output().contains(QStringLiteral("Side bar controls: marks list 0, up-next list 0")))
            << next.output().toStdString();
        EXPECT_FALSE(next.output().contains(kMarksMade)) << next.output().toStdString();
        // The View menu's key shows the marks list, made now with the song's mark; the toolbar's button the queue.
        keyboard.press({XKeyboard::kControl, kSideBarM});
        ASSERT_TRUE(next.waitFor(QStringLiteral("The side bar shows the marks list 1, the up-next list 0")))
            << next.output().toStdString();
        expectInOrder(next.output(), {QStringLiteral("Marks list made with 1 rows"), kMarksMade});
        const auto button = next.lastPoint(QStringLiteral("upNextListButton shown at"));
        ASSERT_TRUE(button) << next.output().toStdString();
        const int queues = next.count(QStringLiteral("Up-next list shows 1 songs, the first \"Side Bar Song\""));
        pointer.click(*button);
        ASSERT_TRUE(next.waitFor(QStringLiteral("The side bar shows the marks list 1, the up-next list 1")))
            << next.output().toStdString();
        ASSERT_TRUE(next.waitFor(kUpNextMade)) << next.output().toStdString();
        EXPECT_TRUE(next.waitFor(QStringLiteral("Up-next list shows 1 songs, the first \"Side Bar Song\""), queues + 1))
            << next.output().toStdString();
        // Hidden and shown again, each list is made once.
        keyboard.press({XKeyboard::kControl, kSideBarU});
        ASSERT_TRUE(next.waitFor(QStringLiteral("The side bar shows the marks list 1, the up-next list 0")))
            << next.output().toStdString();
        keyboard.press({XKeyboard::kControl, kSideBarU});
        ASSERT_TRUE(next.waitFor(QStringLiteral("The side bar shows the marks list 1, the up-next list 1"), 2))
            << next.output().toStdString();
        EXPECT_EQ(next.count(kUpNextMade), 1);
        EXPECT_EQ(next.count(kMarksMade), 1);
        keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
        EXPECT_EQ(next.waitForExit(), 0) << next.output().toStdString();
    }
    {
        // Both lists come back shown, made at the start with the mark and the queue.
        VelloraProcess last(env, {});
        ASSERT_TRUE(last.waitFor(QStringLiteral("Current song \"Side Bar Song\""))) << last.output().toStdString();
        ASSERT_TRUE(last.waitFor(QStringLiteral("Marks list shows 1 rows"))) << last.output().toStdString();
        ASSERT_TRUE(last.waitFor(QStringLiteral("Up-next list shows 1 songs, the first \"Side Bar Song\"")))
            << last.output().toStdString();
        ASSERT_TRUE(last.waitFor(QStringLiteral("Side bar controls: marks list 1, up-next list 1")))
            << last.output().toStdString();
        ASSERT_TRUE(last.waitForMainWindowKeys()) << last.output().toStdString();
        EXPECT_EQ(last.count(kMarksMade), 1) << last.output().toStdString();
        EXPECT_EQ(last.count(kUpNextMade), 1) << last.output().toStdString();
        keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
        EXPECT_EQ(last.waitForExit(), 0) << last.output().toStdString();
    }
}
