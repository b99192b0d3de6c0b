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

} // namespace

TEST(ScenarioMusicLibrary, SongsTabListsTheLibraryAndDoubleClickPlaysATrackWhoseFileExists) {
    if (!toolsInstalled())
        GTEST_SKIP() << "needs Xvfb, sox and ffmpeg";
    Xvfb x;
    ASSERT_TRUE(x.start()) << "the X server did not start";
    XKeyboard keyboard(x.display());
    XMouse pointer(x.display());
    ASSERT_TRUE(keyboard.isOpen() && pointer.isOpen()) << "no test extension on " << x.display().toStdString();
    Home home;
    ASSERT_TRUE(home.isValid());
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
