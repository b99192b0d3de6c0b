// The library browser over the main window: a playlist tree with folders, playlists and the fixed lists, and a
// playlist of 30 songs in the song table.
#include "Screens.h"

#include "app/AppDelegate.h"
#include "app/MacVelloraModeViewController.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/appkit/Animation.h"
#include "store/CVNMediaController.h"
#include "ui/library/MacTunesOutlineViewController.h"

#include <QDateTime>
#include <QDir>
#include <QWidget>

namespace {

// Fills the store with 30 songs and a small playlist tree, opens the library browser on them and
// saves three pictures: the window, the browser, and the browser sorted by artist. The data is
// saved before the browser opens, and the pictures wait until the switch has ended and all the
// rows have arrived. A missing store, view controller, song or pane ends the run at once with 1;
// after that each failed picture adds one.
int libraryScreens(ScreensContext& c) {
    auto store = c.delegate->cvnMediaController();
    auto mode = c.controller->velloraModeViewController();
    if (!store || !mode)
        return 1;
    static const char* const titles[] = {"Autumn Leaves", "Blue Bossa",  "Cantaloupe Island", "Donna Lee",
                                         "Footprints",    "Giant Steps", "Hot House",         "In a Sentimental Mood",
                                         "Just Friends",  "Killer Joe"};
    static const char* const artists[] = {"The Quartet", "Lena Ford", "Marco Vale", "Trio Azul", "Sam Okoro"};
    static const char* const albums[] = {"Standards Vol. 1", "Late Set", "Practice Tracks"};
    const auto context = store->managedObjectContext();
    QList<CVNMediaController::SongPtr> songs;
    for (int i = 0; i < 30; ++i) {
        // The number in the path gives each pass a path of its own, so the 30 songs do not share
        // one entry.
        auto song = store->mediaItemLocalDataFromPath(
            QDir(c.folder).filePath(QStringLiteral("library-song-%1.m4a").arg(i)), true, true, context);
        if (!song)
            return 1;
        // Ten titles serve 30 songs: song 3 is "Donna Lee", song 13 "Donna Lee (take 2)" and song
        // 23 "Donna Lee (take 3)".
        song->setTitle(i < 10
                           ? QString::fromLatin1(titles[i])
                           : QStringLiteral("%1 (take %2)").arg(QString::fromLatin1(titles[i % 10])).arg(i / 10 + 1));
        // Five artists and three albums run at different steps, so an artist's songs spread over
        // the albums: song 4 is Sam Okoro on "Late Set", song 9 Sam Okoro on "Standards Vol. 1".
        song->setArtist(QString::fromLatin1(artists[i % 5]));
        song->setAlbumTitle(QString::fromLatin1(albums[i % 3]));
        // Songs 3, 10, 17 and 24 count as music library items, the rest as imported files.
        song->setMildTypeAsEnum(i % 7 == 3 ? CVNMildTypeMusicLibrary : CVNMildTypeImportedFile);
        song->setPlaybackDurationAsInterval(120 + 7.5 * i);
        // The remainder keeps the tempo between 90 and 179 and out of step with the song order:
        // song 6 gets 168, song 7 gets 91.
        song->setValueForKey(90 + (i * 13) % 90, QStringLiteral("bpm"));
        song->setValueForKey(i % 4, QStringLiteral("audioMarkCount"));
        song->setValueForKey(QDateTime::currentDateTime().addDays(-i), QStringLiteral("lastAccessedDate"));
        if (i % 3 != 2) // the others were never played: their Last Played stays empty
            song->setValueForKey(30.0, QStringLiteral("lastPlayedPosition"));
        if (i % 6 == 0)
            song->setValueForKey(QStringLiteral("Work on the bridge"), QStringLiteral("notes"));
        songs.append(song);
    }
    // A folder has to exist before its playlists, which take it as their parent; a null parent is
    // passed for the entries outside any folder.
    auto practice = store->mediaPlaylistCreateFolderWithName(QStringLiteral("Practice"), nullptr);
    auto jazz = store->mediaPlaylistCreateWithName(QStringLiteral("Jazz Standards"), practice);
    store->mediaPlaylistCreateWithName(QStringLiteral("Warm-ups"), practice);
    auto gigs = store->mediaPlaylistCreateFolderWithName(QStringLiteral("Gigs"), nullptr);
    store->mediaPlaylistCreateWithName(QStringLiteral("Friday Set"), gigs);
    store->mediaPlaylistCreateWithName(QStringLiteral("Slow Tunes"), nullptr);
    for (const auto& song : songs)
        jazz->addMediaItemsObject(song);
    store->saveContextSync();

    c.controller->setShowTunesList(true);
    auto pane = std::dynamic_pointer_cast<MacTunesOutlineViewController>(mode->macTunesOutlineViewController());
    if (!pane)
        return 1;
    // Lets the switch to the library end before the pictures.
    ScreensContext::runUntil(
        [&] {
            // The switch is over only when the browser is the current view, sits inside the mode's
            // view, and neither of the two is still animating.
            QWidget* shown = mode->currentModalView();
            return shown == pane->view() && shown->isVisible() && shown->parentWidget() == mode->view() &&
                   !appkit::hasRunningTransition(shown) && !appkit::hasRunningTransition(mode->view());
        },
        10000);
    // The tree is reloaded before folders are expanded and a playlist selected, so that it holds
    // the entries just created.
    pane->reloadPlaylistTree();
    for (const auto& folder : {practice, gigs})
        pane->setPlaylistExpanded(folder, true);
    pane->selectMediaPlaylist(jazz);
    // Only this playlist was given the songs, so 30 rows mean its contents have arrived.
    ScreensContext::runUntil([&] { return pane->mediaItemsArrangedObjects().size() == 30; }, 10000);
    pane->selectRows({4});
    pane->mediaItemsTableView()->scrollToTop();
    pane->playlistOutlineView()->scrollToTop();
    int failures = 0;
    if (!c.save(c.window, QStringLiteral("library-main-window.png")))
        ++failures;
    if (!c.save(pane->view(), QStringLiteral("library-browser.png")))
        ++failures;
    pane->tableViewSortDescriptorsDidChange(3, true); // by artist
    pane->mediaItemsTableView()->scrollToTop();
    if (!c.save(pane->view(), QStringLiteral("library-browser-by-artist.png")))
        ++failures;
    // Back to an ascending sort on the first column before the list is closed.
    pane->tableViewSortDescriptorsDidChange(0, true);
    c.controller->setShowTunesList(false);
    return failures;
}

const ScreensRegistration library("library", libraryScreens);

} // namespace
