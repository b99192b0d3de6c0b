/*
 * Checks how the outcome of a restore is worded, first for a single counter and then for the whole
 * text. Each table case sets counters on a fresh stats object, then compares both the text and
 * whether anything changed that needs saving.
 */
#include "backup/VelloraCloudRestoreSummary.h"

#include <gtest/gtest.h>

namespace {

TEST(RestoreSummary, CounterWording) {
    using VelloraCloudRestoreSummary::resultCounterString;
    const QString many = QStringLiteral("%lu created"), one = QStringLiteral("one created");
    // A zero count yields a null string, not "0 created"; in the full text below, counters left at
    // zero do not appear.
    EXPECT_TRUE(resultCounterString(0, many, one).isNull());
    EXPECT_EQ(resultCounterString(1, many, one), one);
    EXPECT_EQ(resultCounterString(7, many, one), QStringLiteral("7 created"));
}

TEST(RestoreSummary, LinesOfWhatWasDone) {
    struct Case {
        const char* what;
        std::function<void(VelloraCloudRestoreStats&)> fill;
        QString text;
        // A failure alone is no change: one failed playlist gives a line of text but false here.
        bool changes;
    };
    const Case cases[] = {
        {"nothing", [](auto&) {}, QStringLiteral("No changes made."), false},
        {"playlists and songs with removals",
         [](auto& s) {
             // The closing note on All Tunes comes with the 3 removed songs; the folders case
             // removes none and has no note.
             s.setPlaylistsCreated(2);
             s.setPlaylistsUpdated(1);
             s.setTracksAdded(1);
             s.setTracksRemoved(3);
         },
         QStringLiteral("Playlists: 2 created, one updated\nSongs: one added, 3 removed\n\n"
                        "Removed songs still appear in the All Tunes playlist."),
         true},
        {"only a failure", [](auto& s) { s.setPlaylistsFailed(1); }, QStringLiteral("Playlists: one failed"), false},
        {"folders first",
         [](auto& s) {
             s.setFoldersCreated(1);
             s.setTracksUpdated(4);
             s.setTracksFailed(2);
         },
         QStringLiteral("Folders: one created\nSongs: 4 updated, 2 failed"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VelloraCloudRestoreStats stats;
        c.fill(stats);
        EXPECT_EQ(VelloraCloudRestoreSummary::resultsString(stats), c.text);
        EXPECT_EQ(stats.changesToSave(), c.changes);
    }
}

} // namespace
