// The music application's library file chosen in the real window: File ▸ Choose Music Library File… (its key)
// opens the chooser, the chosen file's songs appear in the library's Songs tab, one of them is played, and the
// choice and the queue played from the library last to the next start. When the file is gone at a later start, an
// alert says so and its default button opens the chooser again.
#include "ScenarioSupport.h"

#include "platform/foundation/PropertyList.h"

#include <QUrl>

using namespace scenario;

namespace {
constexpr unsigned long kLibraryFileShift = 0xffe1, kLibraryFileL = 0x6c;

// A library file of three tracks in `path`, the first with a file of its own; nothing names it in the preferences.
bool writeChosenLibrary(const Home& home, const QString& path, const QString& audio) {
    const auto track = [](int id, const char* title, const QString& location) {
        return QVariantMap{
            {QStringLiteral("Track ID"), id},
            {QStringLiteral("Persistent ID"), QStringLiteral("%1").arg(0xE000 + id, 16, 16, QLatin1Char('0'))},
            {QStringLiteral("Name"), QString::fromLatin1(title)},
            {QStringLiteral("Artist"), QStringLiteral("Chooser")},
            {QStringLiteral("Total Time"), 6000},
            {QStringLiteral("Track Type"), QStringLiteral("File")},
            {QStringLiteral("Location"), location}};
    };
    const QString gone = QUrl::fromLocalFile(home.filePath(QStringLiteral("gone.mp3"))).toString();
    const QVariantMap tracks{
        {QStringLiteral("1"), track(1, "Chosen One", QUrl::fromLocalFile(audio).toString(QUrl::FullyEncoded))},
        {QStringLiteral("2"), track(2, "Chosen Two", gone)},
        {QStringLiteral("3"), track(3, "Chosen Three", gone)}};
    QVariantList all;
    for (int id : {1, 2, 3})
        all.append(QVariantMap{{QStringLiteral("Track ID"), id}});
    const QVariantList playlists{QVariantMap{{QStringLiteral("Name"), QStringLiteral("Music")},
                                             {QStringLiteral("Music"), true},
                                             {QStringLiteral("Playlist Items"), all}}};
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(platform::plist::write(QVariantMap{{QStringLiteral("Tracks"), tracks},
                                                  {QStringLiteral("Playlists"), playlists},
                                                  {QStringLiteral("Music Folder"),
                                                   QUrl::fromLocalFile(home.path() + QLatin1Char('/')).toString()}},
                                      platform::PropertyListFormat::Xml)
                   .value_or(QByteArray()));
    return true;
}

// Types a file name into the chooser's name field (lower-case letters, digits and punctuation only), presses
// Return and waits for the file to be used and the main window to have the keyboard back.
::testing::AssertionResult chooseInChooser(VelloraProcess& app, XKeyboard& keyboard, const Home& home,
                                           const QString& name) {
    if (!app.waitFor(QStringLiteral("The music library file chooser became key")))
        return ::testing::AssertionFailure() << "no chooser\n" << app.output().toStdString();
    const int keyed = app.count(QStringLiteral("The main window became key"));
    for (QChar c : name)
        keyboard.press({XKeyboard::key(char(c.toLatin1()))});
    keyboard.press({XKeyboard::kReturn});
    if (!app.waitFor(QStringLiteral("The music library file is now \"%1\"\n").arg(home.filePath(name))))
        return ::testing::AssertionFailure() << "the file was not used\n" << app.output().toStdString();
    if (!app.waitFor(QStringLiteral("The main window became key"), keyed + 1))
        return ::testing::AssertionFailure() << "the chooser stayed\n" << app.output().toStdString();
    return ::testing::AssertionSuccess();
}

// Shows the Songs tab of the library and waits until it lists the chosen library's tracks.
::testing::AssertionResult songsTabListsTheChosenLibrary(VelloraProcess& app, XMouse& pointer) {
    if (!app.waitFor(QStringLiteral("Library tab \"Songs\" shown at")))
        return ::testing::AssertionFailure() << "no Songs tab\n" << app.output().toStdString();
    pointer.click(*app.lastPoint(QStringLiteral("Library tab \"Songs\" shown at")));
    if (!app.waitFor(QStringLiteral("ITunesSongsViewController loaded 3 items")))
        return ::testing::AssertionFailure() << "the tab did not list the library\n" << app.output().toStdString();
    return ::testing::AssertionSuccess();
}
} // namespace

TEST(ScenarioLibraryFile, TheChosenLibraryFileIsListedLastsAndIsAskedForAgainWhenGone) {
    VELLORA_SCENARIO_DESK(keyboard, pointer);
    const QString audio = home.filePath(QStringLiteral("chosen.wav"));
    ASSERT_TRUE(home.makeSine(audio, 4, 440));
    ASSERT_TRUE(writeChosenLibrary(home, home.filePath(QStringLiteral("library.xml")), audio));
    const QProcessEnvironment env = home.environment(x.display());
    {
        VelloraProcess app(env, {});
        ASSERT_TRUE(app.waitFor(QStringLiteral("Showing the main window at store status 4")))
            << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("The main window became key"))) << app.output().toStdString();
        EXPECT_FALSE(app.output().contains(QStringLiteral("is missing"))) << "nothing was chosen yet";
        keyboard.press({XKeyboard::kControl, kLibraryFileShift, kLibraryFileL});
        ASSERT_TRUE(app.waitFor(QStringLiteral("The music library file chooser opened in \"%1\"").arg(home.path())))
            << app.output().toStdString();
        ASSERT_TRUE(chooseInChooser(app, keyboard, home, QStringLiteral("library.xml")));
        ASSERT_TRUE(songsTabListsTheChosenLibrary(app, pointer));
        // Played from the library: sorted by title, the track with a file is the first row.
        ASSERT_TRUE(app.waitFor(QStringLiteral("ITunesSongs row 1 shown at"))) << app.output().toStdString();
        const auto row1 = app.lastPoint(QStringLiteral("ITunesSongs row 1 shown at"));
        pointer.click(*row1);
        pointer.click(*row1);
        ASSERT_TRUE(app.waitFor(QStringLiteral("Current song \"Chosen One\""))) << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("The play button is enabled"))) << app.output().toStdString();
        keyboard.press({XKeyboard::kSpace});
        ASSERT_TRUE(app.waitFor(QStringLiteral("Playback started at"))) << app.output().toStdString();
        keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
        EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
        EXPECT_FALSE(app.output().contains(QStringLiteral("Could not save the window state")))
            << app.output().toStdString();
    }
    {
        // The choice lasts: the next start lists the same songs without asking, and the queue played from the
        // library comes back with its song.
        VelloraProcess next(env, {});
        ASSERT_TRUE(next.waitFor(QStringLiteral("Showing the main window at store status 4")))
            << next.output().toStdString();
        ASSERT_TRUE(next.waitFor(QStringLiteral("The main window became key"))) << next.output().toStdString();
        ASSERT_TRUE(next.waitFor(QStringLiteral("Restoring the play queue: 3 songs, index 0")))
            << next.output().toStdString();
        ASSERT_TRUE(next.waitFor(QStringLiteral("Current song \"Chosen One\""))) << next.output().toStdString();
        // The pane mode and the window's frame of the quit come back too.
        EXPECT_TRUE(next.output().contains(QStringLiteral("Restored the main window: appMode 0, showTunesList 0")))
            << next.output().toStdString();
        EXPECT_TRUE(next.output().contains(QStringLiteral("Restored the main window frame ")))
            << next.output().toStdString();
        const QString waveformShown = QStringLiteral("The mode pane shows MacZoomedWaveformViewController");
        const QString libraryShown =
            QStringLiteral("The mode pane shows MacTunesOutlineViewController (mode 0, library shown)");
        ASSERT_TRUE(next.pollUntil([&] {
            const QString out = next.output();
            return out.lastIndexOf(waveformShown) > out.lastIndexOf(libraryShown);
        })) << next.output().toStdString();
        ASSERT_TRUE(next.waitFor(QStringLiteral("tunesButton shown at"))) << next.output().toStdString();
        const int libraryShownBefore = next.count(libraryShown);
        pointer.click(*next.lastPoint(QStringLiteral("tunesButton shown at")));
        ASSERT_TRUE(next.waitFor(libraryShown, libraryShownBefore + 1)) << next.output().toStdString();
        ASSERT_TRUE(songsTabListsTheChosenLibrary(next, pointer));
        EXPECT_FALSE(next.output().contains(QStringLiteral("The music library file chooser opened")));
        EXPECT_FALSE(next.output().contains(QStringLiteral("is missing")));
        keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
        EXPECT_EQ(next.waitForExit(), 0) << next.output().toStdString();
    }
    // The music application moved its library: the start says the file is gone and offers the chooser.
    ASSERT_TRUE(QDir(home.path()).rename(QStringLiteral("library.xml"), QStringLiteral("moved.xml")));
    {
        VelloraProcess last(env, {});
        ASSERT_TRUE(last.waitFor(QStringLiteral("The music library file \"%1\" is missing")
                                     .arg(home.filePath(QStringLiteral("library.xml")))))
            << last.output().toStdString();
        ASSERT_TRUE(last.waitFor(QStringLiteral("Alert \"cvnAlert\" became key"))) << last.output().toStdString();
        keyboard.press({XKeyboard::kReturn});
        ASSERT_TRUE(last.waitFor(QStringLiteral("The music library file chooser opened in \"%1\"").arg(home.path())))
            << last.output().toStdString();
        ASSERT_TRUE(chooseInChooser(last, keyboard, home, QStringLiteral("moved.xml")));
        ASSERT_TRUE(songsTabListsTheChosenLibrary(last, pointer));
        keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
        EXPECT_EQ(last.waitForExit(), 0) << last.output().toStdString();
        EXPECT_FALSE(last.output().contains(QStringLiteral("ERROR: AddressSanitizer"))) << last.output().toStdString();
    }
}
