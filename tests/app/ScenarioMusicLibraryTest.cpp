// The music library in the real window: with the music application's library file in the home, the library
// browser's Songs tab lists its tracks, and double-clicking one whose file exists makes it the song that plays.
#include "ScenarioSupport.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

#include <QUrl>

using namespace scenario;

namespace {

// The library file with three tracks (only the first has a file) and the preferences entry that names it.
bool writeMusicLibrary(const Home& home, const QString& audio) {
    QDir().mkpath(home.filePath(QStringLiteral("Music")));
    const auto track = [](int id, const char* title, const char* artist, const QString& location) {
        return QVariantMap{
            {QStringLiteral("Track ID"), id},
            {QStringLiteral("Persistent ID"), QStringLiteral("%1").arg(0xD000 + id, 16, 16, QLatin1Char('0'))},
            {QStringLiteral("Name"), QString::fromLatin1(title)},
            {QStringLiteral("Artist"), QString::fromLatin1(artist)},
            {QStringLiteral("Album"), QStringLiteral("Scenario Sessions")},
            {QStringLiteral("Total Time"), 6000},
            {QStringLiteral("Track Type"), QStringLiteral("File")},
            {QStringLiteral("Location"), location}};
    };
    const QVariantMap tracks{
        {QStringLiteral("1"),
         track(1, "Aardvark Blues", "Ann", QUrl::fromLocalFile(audio).toString(QUrl::FullyEncoded))},
        {QStringLiteral("2"), track(2, "Missing File", "Bob",
                                    QUrl::fromLocalFile(home.filePath(QStringLiteral("Music/gone.mp3"))).toString())},
        {QStringLiteral("3"), track(3, "Windows Path", "Carl", QStringLiteral("file://localhost/C:/Music/win.mp3"))}};
    QVariantList all;
    for (int id : {1, 2, 3})
        all.append(QVariantMap{{QStringLiteral("Track ID"), id}});
    const QVariantList playlists{QVariantMap{{QStringLiteral("Name"), QStringLiteral("Music")},
                                             {QStringLiteral("Music"), true},
                                             {QStringLiteral("Playlist Items"), all}}};
    const QString path = home.filePath(QStringLiteral("Music/Library.xml"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(
        platform::plist::write(QVariantMap{{QStringLiteral("Tracks"), tracks},
                                           {QStringLiteral("Playlists"), playlists},
                                           {QStringLiteral("Music Folder"),
                                            QUrl::fromLocalFile(home.filePath(QStringLiteral("Music/"))).toString()}},
                               platform::PropertyListFormat::Xml)
            .value_or(QByteArray()));
    file.close();
    QDir().mkpath(home.filePath(QStringLiteral(".config")));
    platform::UserDefaults preferences(home.filePath(QStringLiteral(".config/com.apple.iApps.ini")));
    preferences.setObject(QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)},
                          QStringLiteral("iTunesRecentDatabases"));
    preferences.synchronize();
    return true;
}

// A drag inside the window: the button goes down on `from`, the pointer moves until the window says the drag
// began (`begins`), then, holding the keys of `held` from there, goes along `via` to `to` until the window accepts
// the position there, and lets go. Each further small move is a new chance for a loaded window to answer.
bool dragInWindow(XMouse& pointer, XKeyboard& keyboard, VelloraProcess& app, QPoint from, QList<QPoint> via,
                  const QString& begins, const QString& ends, const QString& accepted, unsigned long held = 0) {
    const int acceptedBefore = app.count(accepted);
    // Now and then a loaded X server gives a drag no position after its first, so its drop is refused; the drag is
    // then made again, as a hand would. A drop the program refuses every time still fails.
    constexpr int kAttempts = 3;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        const int began = app.count(begins), ended = app.count(ends);
        pointer.moveTo(from.x(), from.y());
        pointer.press(true);
        bool started = false;
        for (int step = 1; step <= 12 && !started; ++step) {
            pointer.moveTo(from.x() - 2 * step, from.y());
            started = app.waitFor(begins, began + 1, step < 12 ? 1500 : kEventTimeoutMs);
        }
        if (!started) {
            pointer.press(false);
            return false;
        }
        if (held)
            keyboard.hold(held, true);
        QPoint at(from.x() - 24, from.y());
        for (const QPoint& next : via) {
            for (int step = 1; step <= 10; ++step) {
                const QPoint p = at + (next - at) * step / 10;
                pointer.moveTo(p.x(), p.y());
            }
            at = next;
        }
        bool done = false;
        for (int wiggle = 0; wiggle < 8 && !done; ++wiggle) {
            const bool last = attempt == kAttempts && wiggle == 7;
            done = app.waitFor(accepted, acceptedBefore + 1, last ? kEventTimeoutMs : 2000);
            if (!done)
                pointer.moveTo(at.x() + (wiggle % 2 ? 0 : 2), at.y());
        }
        pointer.press(false);
        if (held)
            keyboard.hold(held, false);
        if (done)
            return true;
        if (!app.waitFor(ends, ended + 1))
            return false;
    }
    return false;
}

} // namespace

TEST(ScenarioMusicLibrary, SongsTabListsTheLibraryAndDoubleClickPlaysATrackWhoseFileExists) {
    VELLORA_SCENARIO_DESK(keyboard, pointer);
    QDir().mkpath(home.filePath(QStringLiteral("Music")));
    const QString audio = home.filePath(QStringLiteral("Music/aardvark.wav"));
    ASSERT_TRUE(home.makeSine(audio, 8, 440));
    ASSERT_TRUE(writeMusicLibrary(home, audio));

    VelloraProcess app(home.environment(x.display()), {});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Song table shows 0 songs of \"All Tunes\""))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Library tab \"Songs\" shown at"))) << app.output().toStdString();
    const auto songsTab = app.lastPoint(QStringLiteral("Library tab \"Songs\" shown at"));
    ASSERT_TRUE(songsTab);
    pointer.click(*songsTab);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Library shows the \"Songs\" tab"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("ITunesSongsViewController loaded 3 items"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("ITunesSongs row 3 shown at"))) << app.output().toStdString();

    // Sorted by title, the track with a file is the first row.
    const auto row1 = app.lastPoint(QStringLiteral("ITunesSongs row 1 shown at"));
    ASSERT_TRUE(row1);
    pointer.click(*row1);
    pointer.click(*row1);
    ASSERT_TRUE(app.waitFor(QStringLiteral("ITunesSongsViewController hands the play queue: 3 songs from position 1")))
        << app.output().toStdString();
    // The browser steps aside and the song is imported from the library; then Space plays it.
    ASSERT_TRUE(app.waitFor(QStringLiteral("Current song \"Aardvark Blues\""))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("The play button is enabled"))) << app.output().toStdString();
    keyboard.press({XKeyboard::kSpace});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Playback started at"))) << app.output().toStdString();
    // The toolbar's own Get Info button opens the get-info window installed at start-up, on the playing song.
    ASSERT_TRUE(app.waitFor(QStringLiteral("getInfoButton shown at"))) << app.output().toStdString();
    const auto getInfo = app.lastPoint(QStringLiteral("getInfoButton shown at"));
    ASSERT_TRUE(getInfo);
    pointer.click(*getInfo);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Get Info shows \"Aardvark Blues\""))) << app.output().toStdString();
    keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
    EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QStringLiteral("ERROR: AddressSanitizer"))) << app.output().toStdString();
}

// Browsing the music library into one's own playlists: with no song yet, a click chooses a track and the browser
// stays; "Create Playlist with Selection" opens the new playlist's name; a track dragged from the Songs tab lands
// in that playlist; a Ctrl-drag of the playlist onto a folder puts a copy there. A new start finds both playlists
// with both songs.
TEST(ScenarioMusicLibrary, TracksDragIntoOwnPlaylistsAndACtrlDragCopiesAPlaylistIntoAFolder) {
    VELLORA_SCENARIO_DESK(keyboard, pointer);
    QDir().mkpath(home.filePath(QStringLiteral("Music")));
    const QString audio = home.filePath(QStringLiteral("Music/aardvark.wav"));
    ASSERT_TRUE(home.makeSine(audio, 8, 440));
    ASSERT_TRUE(writeMusicLibrary(home, audio));
    const QString accepted = QStringLiteral("Library drop position accepted on playlistOutlineView");
    {
        VelloraProcess app(home.environment(x.display()), {});
        ASSERT_TRUE(app.waitFor(QStringLiteral("Song table shows 0 songs of \"All Tunes\"")))
            << app.output().toStdString();
        // A folder of one's own, named at once.
        ASSERT_TRUE(chooseFromPlaylistsAddMenu(pointer, keyboard, app, true)) << app.output().toStdString();
        keyboard.type(QStringLiteral("sets"));
        keyboard.press({XKeyboard::kReturn});
        ASSERT_TRUE(app.waitFor(QStringLiteral("Playlist renamed to \"sets\""))) << app.output().toStdString();

        ASSERT_TRUE(app.waitFor(QStringLiteral("Library tab \"Songs\" shown at"))) << app.output().toStdString();
        pointer.click(*app.lastPoint(QStringLiteral("Library tab \"Songs\" shown at")));
        ASSERT_TRUE(app.waitFor(QStringLiteral("ITunesSongsViewController loaded 3 items")))
            << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("ITunesSongs row 3 shown at"))) << app.output().toStdString();
        // One click chooses the first track (it has a file) and loads it; the browser stays for browsing.
        pointer.click(*app.lastPoint(QStringLiteral("ITunesSongs row 1 shown at")));
        ASSERT_TRUE(
            app.waitFor(QStringLiteral("ITunesSongsViewController hands the play queue: 3 songs from position 1")))
            << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("Current song \"Aardvark Blues\""))) << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("The play button is enabled"))) << app.output().toStdString();

        // Its menu makes a playlist of it, selected with the name open.
        const int menus = app.count(QStringLiteral("itemsTableViewMenu shown at"));
        pointer.rightClick(*app.lastPoint(QStringLiteral("ITunesSongs row 1 shown at")));
        ASSERT_TRUE(app.waitFor(QStringLiteral("itemsTableViewMenu shown at"), menus + 1))
            << app.output().toStdString();
        const int opened = app.count(QStringLiteral("Playlist outline editor opened"));
        pointer.click(*app.lastPoint(QStringLiteral("itemsTableViewMenu shown at")));
        ASSERT_TRUE(app.waitFor(QStringLiteral("Playlist outline editor opened"), opened + 1))
            << app.output().toStdString();
        ASSERT_TRUE(app.pollUntil([&] { return keyboard.isFree(); })) << app.output().toStdString();
        keyboard.type(QStringLiteral("drops"));
        keyboard.press({XKeyboard::kReturn});
        ASSERT_TRUE(app.waitFor(QStringLiteral("Playlist renamed to \"drops\""))) << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("Playlist \"drops\" shown at"))) << app.output().toStdString();

        // The second track (its file is gone) dragged from the Songs tab onto the playlist: pressing on it chose
        // nothing, so no question about its file comes up.
        const int tabs = app.count(QStringLiteral("Library shows the \"Songs\" tab"));
        pointer.click(*app.lastPoint(QStringLiteral("Library tab \"Songs\" shown at")));
        ASSERT_TRUE(app.waitFor(QStringLiteral("Library shows the \"Songs\" tab"), tabs + 1))
            << app.output().toStdString();
        const QPoint row2 = *app.lastPoint(QStringLiteral("ITunesSongs row 2 shown at"));
        const QPoint drops = *app.lastPoint(QStringLiteral("Playlist \"drops\" shown at"));
        ASSERT_TRUE(dragInWindow(pointer, keyboard, app, row2, {QPoint(row2.x() - 24, drops.y()), drops},
                                 QStringLiteral("ITunesSongsViewController drags 1 songs"),
                                 QStringLiteral("ITunesSongsViewController drag ends"), accepted))
            << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("Library drop adds 1 music-library songs to \"drops\"")))
            << app.output().toStdString();
        EXPECT_FALSE(app.output().contains(QStringLiteral("hands the play queue: 3 songs from position 2")))
            << app.output().toStdString();

        // The playlist dragged with Ctrl held onto the folder: a copy goes in, the playlist stays.
        const QPoint sets = *app.lastPoint(QStringLiteral("Playlist \"sets\" shown at"));
        const QPoint from = *app.lastPoint(QStringLiteral("Playlist \"drops\" shown at"));
        ASSERT_TRUE(dragInWindow(
            pointer, keyboard, app, from, {sets}, QStringLiteral("Library drag from playlistOutlineView begins"),
            QStringLiteral("Library drag from playlistOutlineView ends"), accepted, XKeyboard::kControl))
            << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("Library drop copies 1 playlists"))) << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("Playlist \"Copy of drops\" shown at"))) << app.output().toStdString();
        // The browser never gave way to a pane: the song was chosen, not played.
        const QString out = app.output();
        EXPECT_LT(out.indexOf(QStringLiteral("The mode pane shows MacZoomedWaveformViewController"),
                              out.indexOf(QStringLiteral("Current song \"Aardvark Blues\""))),
                  0)
            << out.toStdString();
        keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
        EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
        EXPECT_FALSE(app.output().contains(QStringLiteral("ERROR: AddressSanitizer"))) << app.output().toStdString();
    }

    VelloraProcess again(home.environment(x.display()), {});
    for (const char* name : {"drops", "Copy of drops"}) {
        const QString row = QStringLiteral("Playlist \"%1\" shown at").arg(QString::fromLatin1(name));
        ASSERT_TRUE(again.waitFor(row)) << again.output().toStdString();
        pointer.click(*again.lastPoint(row));
        ASSERT_TRUE(again.waitFor(QStringLiteral("Song table shows 2 songs of \"%1\"").arg(QString::fromLatin1(name))))
            << again.output().toStdString();
    }
    again.signal(SIGTERM);
    EXPECT_EQ(again.waitForExit(), 0) << again.output().toStdString();
}
