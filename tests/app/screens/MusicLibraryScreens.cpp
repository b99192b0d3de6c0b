// The music-library views of the library browser over a small generated library file: songs, playlists (a folder
// tree), albums and artists, the library search popup with results in several groups, and the Get Info window.
#include "Screens.h"

#include "app/AppDelegate.h"
#include "app/MacVelloraModeViewController.h"
#include "media-library/CVNIMediaLibrary.h"
#include "model/CVNMediaItemLocalData.h"
#include "platform/appkit/Animation.h"
#include "platform/foundation/PropertyList.h"
#include "store/CVNMediaController.h"
#include "ui/library/ITunesViewControllers.h"
#include "ui/library/MacGetInfoWindowController.h"
#include "ui/library/MacTunesOutlineViewController.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace {

// Writes a library file of the dictionary form the iTunes XML uses: tracks keyed by number, and
// playlists that refer to them by that number. Returns the file's path, or an empty string when
// the file cannot be opened for writing, which the caller takes as a reason to stop.
QString writeFixtureLibrary(const QString& folder) {
    struct Track {
        const char* title;
        const char* album;
        const char* artist;
        int number;
    };
    // A row's place in this table decides its track number, counted from 1, and the playlists
    // below refer to those numbers. A row put in the middle shifts the later ones and changes what
    // the playlists hold. "All Blues" spells its album in lower case, unlike the three rows above
    // it.
    static const Track tracks[] = {
        {"Blue in Green", "Kind of Blue", "Miles Ahead Quintet", 3},
        {"So What", "Kind of Blue", "Miles Ahead Quintet", 1},
        {"Freddie Freeloader", "Kind of Blue", "Miles Ahead Quintet", 2},
        {"All Blues", "kind of blue", "Miles Ahead Quintet", 4},
        {"Naima", "Giant Steps", "The Coltrane Set", 6},
        {"Mr. P.C.", "Giant Steps", "The Coltrane Set", 7},
        {"Countdown", "Giant Steps", "The Coltrane Set", 3},
        {"Take Five", "Time Out", "Brubeck Four", 3},
        {"Blue Rondo", "Time Out", "Brubeck Four", 1},
        {"Strange Meadow Lark", "Time Out", "Brubeck Four", 2},
        {"Watermelon Man", "Takin' Off", "Herbie & Co", 1},
        {"Maiden Voyage", "Maiden Voyage", "Herbie & Co", 1},
        {"Voice Memo 12", nullptr, nullptr, 0},
        {"Blue Bossa", "Page One", "Joe H. Band", 2},
    };
    QVariantMap map;
    QVariantList all;
    int id = 0;
    for (const Track& t : tracks) {
        ++id;
        // Persistent IDs are 16 hexadecimal digits padded with zeros, so track 1 gets
        // 000000000000b001. Durations differ from track to track: track 1 has 180000 + 7300 =
        // 187300 and track 14 has 282200. The locations name files such as ml-1.mp3, which this
        // function does not create.
        QVariantMap d{
            {QStringLiteral("Track ID"), id},
            {QStringLiteral("Persistent ID"), QStringLiteral("%1").arg(0xB000 + id, 16, 16, QLatin1Char('0'))},
            {QStringLiteral("Name"), QString::fromUtf8(t.title)},
            {QStringLiteral("Total Time"), 180000 + id * 7300},
            {QStringLiteral("Track Type"), QStringLiteral("File")},
            {QStringLiteral("Location"),
             QUrl::fromLocalFile(QDir(folder).filePath(QStringLiteral("ml-%1.mp3").arg(id))).toString()}};
        // A missing value leaves its key out instead of storing an empty one. "Voice Memo 12"
        // therefore has no album, artist or track number at all.
        if (t.album)
            d.insert(QStringLiteral("Album"), QString::fromUtf8(t.album));
        if (t.artist)
            d.insert(QStringLiteral("Artist"), QString::fromUtf8(t.artist));
        if (t.number)
            d.insert(QStringLiteral("Track Number"), t.number);
        // The same number is a string key in the track dictionary and an integer in the playlist
        // entries. The two must agree for an entry to find its track.
        map.insert(QString::number(id), d);
        all.append(QVariantMap{{QStringLiteral("Track ID"), id}});
    }
    // Turns track numbers into playlist entries in the order given. For example {5, 1, 12} stands
    // for "Naima", "Blue in Green" and "Maiden Voyage".
    const auto entries = [](std::initializer_list<int> ids) {
        QVariantList list;
        for (int i : ids)
            list.append(QVariantMap{{QStringLiteral("Track ID"), i}});
        return list;
    };
    // Playlist IDs start from another base than the tracks' IDs, so the two sets do not meet:
    // pid(1) is 000000000000c001.
    const auto pid = [](int n) { return QStringLiteral("%1").arg(0xC000 + n, 16, 16, QLatin1Char('0')); };
    // The tree comes from the parent IDs, not from nesting. "Ballads" and "Up Tempo" name pid(1),
    // the "Practice" folder, as their parent, while "Friday Gig" names none and stays at the top
    // level. The first playlist holds all the tracks.
    const QVariantList playlists{
        QVariantMap{{QStringLiteral("Name"), QStringLiteral("Music")},
                    {QStringLiteral("Music"), true},
                    {QStringLiteral("Playlist Items"), all}},
        QVariantMap{{QStringLiteral("Name"), QStringLiteral("Practice")},
                    {QStringLiteral("Folder"), true},
                    {QStringLiteral("Playlist Persistent ID"), pid(1)}},
        QVariantMap{{QStringLiteral("Name"), QStringLiteral("Ballads")},
                    {QStringLiteral("Playlist Persistent ID"), pid(2)},
                    {QStringLiteral("Parent Persistent ID"), pid(1)},
                    {QStringLiteral("Playlist Items"), entries({5, 1, 12})}},
        QVariantMap{{QStringLiteral("Name"), QStringLiteral("Up Tempo")},
                    {QStringLiteral("Playlist Persistent ID"), pid(3)},
                    {QStringLiteral("Parent Persistent ID"), pid(1)},
                    {QStringLiteral("Playlist Items"), entries({7, 2, 9, 11})}},
        QVariantMap{{QStringLiteral("Name"), QStringLiteral("Friday Gig")},
                    {QStringLiteral("Playlist Persistent ID"), pid(4)},
                    {QStringLiteral("Playlist Items"), entries({8, 14, 4})}},
    };
    const QString path = QDir(folder).filePath(QStringLiteral("music-library.xml"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(platform::plist::write(QVariantMap{{QStringLiteral("Tracks"), map},
                                                  {QStringLiteral("Playlists"), playlists},
                                                  {QStringLiteral("Music Folder"),
                                                   QUrl::fromLocalFile(folder + QLatin1Char('/')).toString()}},
                                      platform::PropertyListFormat::Xml)
                   .value_or(QByteArray()));
    return path;
}

// Not loading is not enough by itself, because a tab that has yet to start its first load is not
// loading either. The load count tells the two cases apart.
bool settled(ITunesBaseViewController& tab) {
    return !tab.isLoading() && tab.itemsLoadCount() > 0;
}

// Points the application's media library at the generated file, then pictures each tab of the pane
// in turn, the search popup and the Get Info window. A missing prerequisite ends the step at once
// with 1; after that, failed pictures are added up and the step goes on.
int musicLibraryScreens(ScreensContext& c) {
    auto store = c.delegate->cvnMediaController();
    auto mode = c.controller->velloraModeViewController();
    if (!store || !mode || !store->options().musicLibrary)
        return 1;
    auto library = store->options().musicLibrary->mediaLibrary();
    const QString file = writeFixtureLibrary(c.folder);
    if (!library || file.isEmpty())
        return 1;
    // The address is set before the notification goes out, so that a listener which reads the
    // library on being told already finds the generated file.
    library->setITunesLibraryFileURL(QUrl::fromLocalFile(file));
    library->postLibraryDidChangeNotification();

    c.controller->setShowTunesList(true);
    auto pane = std::dynamic_pointer_cast<MacTunesOutlineViewController>(mode->macTunesOutlineViewController());
    if (!pane)
        return 1;
    // The pane must be the current view, be visible and have no transition running on itself or on
    // its container, or the picture could catch it halfway. When the 10 seconds run out the step
    // still goes on and takes its pictures.
    ScreensContext::runUntil(
        [&] {
            QWidget* shown = mode->currentModalView();
            return shown == pane->view() && shown->isVisible() && !appkit::hasRunningTransition(shown) &&
                   !appkit::hasRunningTransition(mode->view());
        },
        10000);
    int failures = 0;
    const auto shot = [&](const char* name) {
        if (!c.save(pane->view(), QString::fromLatin1(name)))
            ++failures;
    };

    pane->selectSongsMenuItem();
    auto songs = pane->iTunesSongsViewController();
    // The generated library has 14 songs, so more than 10 arranged rows show that its list has
    // arrived and not just an empty or partial one.
    ScreensContext::runUntil([&] { return settled(*songs) && songs->arrangedItems().size() > 10; }, 20000);
    shot("music-library-songs.png");
    {
        // What a drag of three songs out of the Songs tab carries along: a line per song.
        // Selected quietly: choosing a song whose file is not there would ask about it.
        QStringList texts;
        // Declared outside the inner block because the result is checked after the selection has
        // been cleared and the signals are back on. The pointer owns the data and frees it at the
        // end of the outer block.
        std::unique_ptr<QMimeData> mime;
        {
            // Holds back the selection model's signals until the inner block ends. The selection
            // is cleared within the same block, so listeners hear neither of the choice nor of its
            // removal.
            const QSignalBlocker quiet(songs->itemsTableView()->selectionModel());
            songs->selectItemRows({0, 1, 2}, false);
            // Besides returning the drag data, the call fills the texts from which the drag image
            // is drawn below.
            mime.reset(songs->mimeDataForSelectedRows(&texts));
            songs->selectItemRows({}, false);
        }
        // The save helper grabs a widget, so the image is put in a label for the purpose. The
        // label is in no layout and is never shown, so it has to be sized to its pixmap by hand.
        QLabel image;
        image.setPixmap(
            QPixmap::fromImage(CVNImageAndTextCell::draggingImageForTexts(texts, songs->itemsTableView()->font(), 22)));
        image.setStyleSheet(QStringLiteral("background: white"));
        image.adjustSize();
        if (!mime || !c.save(&image, QStringLiteral("music-library-drag-three-songs.png")))
            ++failures;
    }

    pane->selectPlaylistsMenuItem();
    auto playlists = pane->iTunesPlaylistsViewController();
    ScreensContext::runUntil([&] { return !playlists->isLoading() && !playlists->sourceListItems().isEmpty(); }, 20000);
    // Goes down two levels to the second child of the first group's first node, checking each list
    // before indexing it. If the tree has another shape, no playlist is chosen here.
    if (!playlists->sourceListItems().isEmpty() && !playlists->sourceListItems()[0]->childNodes.isEmpty()) {
        const auto& practice = playlists->sourceListItems()[0]->childNodes[0];
        if (practice->childNodes.size() > 1)
            playlists->setSelectedSourceListItem(practice->childNodes[1]->representedObject);
    }
    // Choosing a playlist starts a second stage: the source list was ready before, and now the
    // songs of the chosen entry must arrive as well. With no songs the wait lasts its full 20
    // seconds and the picture is taken all the same.
    ScreensContext::runUntil([&] { return !playlists->isLoading() && !playlists->arrangedItems().isEmpty(); }, 20000);
    if (QTreeView* outline = playlists->sourceListOutlineView())
        outline->expandAll();
    shot("music-library-playlists.png");

    pane->selectAlbumsMenuItem();
    auto albums = pane->iTunesAlbumsViewController();
    // The table above names six albums, so more than three entries is within reach, and it also
    // makes index 2 below valid.
    ScreensContext::runUntil([&] { return !albums->isLoading() && albums->sourceListItems().size() > 3; }, 20000);
    if (albums->sourceListItems().size() > 3)
        albums->setSelectedSourceListItem(albums->sourceListItems()[2]->representedObject);
    ScreensContext::runUntil([&] { return !albums->isLoading() && !albums->arrangedItems().isEmpty(); }, 20000);
    shot("music-library-albums.png");

    pane->selectArtistsMenuItem();
    auto artists = pane->iTunesArtistsViewController();
    ScreensContext::runUntil([&] { return !artists->isLoading() && artists->sourceListItems().size() > 3; }, 20000);
    // Index 4 needs at least five entries, and the table names exactly five artists. Removing an
    // artist from the table would leave this choice unmade.
    if (artists->sourceListItems().size() > 4) {
        artists->sourceListOutlineView()->expandAll();
        artists->setSelectedSourceListItem(artists->sourceListItems()[4]->representedObject);
    }
    ScreensContext::runUntil([&] { return !artists->isLoading() && !artists->arrangedItems().isEmpty(); }, 20000);
    shot("music-library-artists.png");

    // The search popup over the window, with own songs named like the library's.
    const auto context = store->managedObjectContext();
    if (auto own = store->mediaItemLocalDataFromPath(QDir(c.folder).filePath(QStringLiteral("own-blue.m4a")), true,
                                                     true, context)) {
        // The title contains "Blue" so that the search for "blue" below can match this song as
        // well as those of the generated library.
        own->setTitle(QStringLiteral("Blue Monk (practice take)"));
        own->setArtist(QStringLiteral("Me"));
        own->setCachedAudioDataURLAsPath(QDir(c.folder).filePath(QStringLiteral("own-blue.m4a")));
        own->setMildTypeAsEnum(CVNMildTypeImportedFile);
        own->setValueForKey(qint64(12345678), QStringLiteral("cachedAudioDataFileSize"));
        own->setValueForKey(qint64(112), QStringLiteral("bpm"));
        own->setValueForKey(QStringLiteral("Watch the tempo in the last chorus."), QStringLiteral("notes"));
        // Saved before the search text is set, so that a search reading from the store can find
        // the new song.
        store->saveContextSync();

        pane->songSearchField()->setText(QStringLiteral("blue"));
        auto search = pane->mediaSearchViewController();
        // Waits for delivered results and not merely for the text to be set, as the popup is
        // pictured straight afterwards.
        ScreensContext::runUntil([&] { return search->deliveredSearches() > 0; }, 20000);
        if (QWidget* popover = pane->mediaSearchPopover()) {
            if (!c.save(popover, QStringLiteral("music-library-search-popup.png")))
                ++failures;
            if (!c.save(c.window, QStringLiteral("music-library-search-window.png")))
                ++failures;
        }
        pane->songSearchField()->clear();

        // The Get Info window for the own song, through the application's window.
        auto info = c.controller->getInfoWindowController();
        // This is a plain pointer into the object that `info` owns, so it may be used only while
        // `info` is held. Another kind of controller gives null, which counts as a failure.
        auto* window = dynamic_cast<MacGetInfoWindowController*>(info.get());
        if (!window) {
            ++failures;
        } else {
            // The item and its index are set before the window is shown, so it opens already
            // filled. Index 0 is the only valid one for a list of one.
            window->setMediaItems({own});
            window->setSelectedItemIndex(0);
            info->showWindow();
            ScreensContext::runUntil([&] { return info->window() && info->window()->isVisible(); }, 10000);
            if (!c.save(info->window(), QStringLiteral("music-library-get-info.png")))
                ++failures;
            // A music-library song: its names are its library's, its tempo to the half beat.
            if (auto library = store->mediaItemLocalDataFromPath(
                    QDir(c.folder).filePath(QStringLiteral("library-take.m4a")), true, true, context)) {
                // Within this block `library` is the media item just obtained and hides the media
                // library of the same name declared at the top of the function.
                library->setTitle(QStringLiteral("Naima"));
                library->setArtist(QStringLiteral("John Coltrane"));
                library->setMildTypeAsEnum(CVNMildTypeMusicLibrary);
                library->setValueForKey(89.5, QStringLiteral("bpm"));
                window->setMediaItems({library});
                window->setSelectedItemIndex(0);
                // The window is normally still open from the previous picture, so this wait ends
                // on its first check. The new values get their chance to be drawn from the events
                // that the save helper runs before grabbing.
                ScreensContext::runUntil([&] { return info->window()->isVisible(); }, 10000);
                if (!c.save(info->window(), QStringLiteral("music-library-get-info-library-song.png")))
                    ++failures;
            }
            info->close();
        }
    }
    // Goes back to the tunes tab and hides the list, because the steps that follow picture the
    // same window.
    pane->selectTunesMenuItem();
    c.controller->setShowTunesList(false);
    return failures;
}

// Runs during static initialisation and only stores the function. The name also decides the step's
// place in the run, since steps are sorted by it.
const ScreensRegistration musicLibrary("music-library", musicLibraryScreens);

} // namespace
