#include "LibraryFixture.h"

#include "support/SyncWatchVfs.h"

namespace {

// The library pane over a store whose file system watches the syncs and can hold them (a disk that is slow to
// answer).
struct LibraryPaneSyncing : LibraryFixture {
    vtest::SyncWatchVfs disk;
};

} // namespace

// A click on a column header saves the playlist's sort; the save and the click are done while the disk holds
// every sync, and neither syncs on the main thread: the click never waits for the disk.
TEST_F(LibraryPaneSyncing, AHeaderClickSavesWithoutWaitingForTheDisk) {
    auto b = song(QStringLiteral("Bravo"), QStringLiteral("Yan"));
    auto a = song(QStringLiteral("Alpha"), QStringLiteral("Zed"));
    auto list = playlist(QStringLiteral("List"), {b, a});
    pane = makePane();
    select(list);
    saveSync();
    disk.hold();
    const int mainSyncs = disk.mainThreadSyncs();
    const struct {
        int column;
        bool ascending;
        QStringList shown;
    } clicks[] = {
        {1, true, {"Alpha", "Bravo"}},
        {1, false, {"Bravo", "Alpha"}},
        {3, true, {"Bravo", "Alpha"}}, // by artist: Yan before Zed
    };
    for (const auto& click : clicks) {
        SCOPED_TRACE(click.column * 10 + click.ascending);
        pane->tableViewSortDescriptorsDidChange(click.column, click.ascending);
        platform::DispatchQueue::drainMainQueue(); // the queued save
        EXPECT_EQ(shownTitles(), click.shown);
        EXPECT_FALSE(context()->hasChanges()) << "the click's save ran";
    }
    EXPECT_EQ(disk.mainThreadSyncs(), mainSyncs) << "a header click waited for the disk";
    disk.release();
    const QString path = controller->mediaPlaylistIDPath(list);
    closePane();
    close();
    open();
    services->store = controller;
    pane = makePane();
    auto again = std::dynamic_pointer_cast<CVNMediaPlaylist>(controller->mediaPlaylistFromIDPath(path));
    ASSERT_NE(again, nullptr);
    select(again);
    EXPECT_EQ(shownTitles(), (QStringList{"Bravo", "Alpha"})) << "the last click's sort (by artist) was saved";
}
