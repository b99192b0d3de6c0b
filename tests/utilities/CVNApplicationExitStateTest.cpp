/*
 * Checks how a clean-exit flag passes from one launch to the next through stored defaults. A
 * starting tracker takes the flag out of the store and keeps the answer for its run; the
 * will-terminate notification puts the flag back. One test replays several launches over a
 * temporary file, the other uses the process-wide tracker and the standard defaults, so it accepts
 * whichever flag it finds.
 */
#include "utilities/CVNApplicationExitState.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TestSupport.h"

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// What another process would find in the settings file right now.
bool keyOnDisk(const QString& path) {
    return QSettings(path, QSettings::IniFormat).contains(CVNApplicationExitState::kApplicationDidExitCleanlyKey);
}
} // namespace

TEST(CVNApplicationExitState, FlagAcrossSimulatedLaunches) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.ini"));
    // Each expectedFlag follows from the row before: row 2 expects true because row 1 quit
    // normally, row 3 expects false because row 2 posted nothing. Row 1 expects false because
    // nothing is stored yet.
    struct Launch {
        bool quitNormally;
        bool expectedFlag;
        const char* logText;
    };
    // First launch, a normal quit, then a crash (no will-terminate), then another launch.
    const Launch launches[] = {
        {true, false, "Application did not exit cleanly."},
        {false, true, "Application exited cleanly."},
        {true, false, "Application did not exit cleanly."},
        {true, true, "Application exited cleanly."},
    };
    for (const Launch& launch : launches) {
        SCOPED_TRACE(launch.logText);
        platform::UserDefaults defaults(path);
        // Created before the tracker so that messages logged during its construction are captured
        // too.
        vtest::LogCapture log;
        CVNApplicationExitState tracker(defaults);
        EXPECT_EQ(tracker.applicationDidExitCleanly(), launch.expectedFlag);
        EXPECT_TRUE(log.contains(QString::fromLatin1(launch.logText)));
        // The key must be gone while the application runs, or a crash would leave the previous
        // true behind for the next launch.
        EXPECT_FALSE(keyOnDisk(path));
        if (launch.quitNormally) {
            platform::NotificationCenter::defaultCenter().post(
                CVNApplicationExitState::kApplicationWillTerminateNotification);
            EXPECT_TRUE(keyOnDisk(path));
            EXPECT_EQ(tracker.applicationDidExitCleanly(), launch.expectedFlag); // unchanged for this run
        }
    }
}

TEST(CVNApplicationExitState, SharedTrackerReadsTheDefaultsOnce) {
    platform::UserDefaults& standard = platform::UserDefaults::standard();
    const QString key = CVNApplicationExitState::kApplicationDidExitCleanlyKey;
    const bool flag = CVNApplicationExitState::sharedApplicationExitState().applicationDidExitCleanly();
    EXPECT_FALSE(standard.containsStoredKey(key)) << "removed by the start-up steps";

    // A later call runs no start-up steps again: it neither reads nor removes a flag written since.
    standard.setBool(!flag, key);
    vtest::LogCapture log;
    EXPECT_EQ(CVNApplicationExitState::sharedApplicationExitState().applicationDidExitCleanly(), flag);
    EXPECT_TRUE(standard.containsStoredKey(key));
    EXPECT_EQ(log.count(QStringLiteral("cleanly.")), 0);
    standard.removeObject(key);
}
