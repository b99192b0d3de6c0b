// Export in the real application in a real window: the playing song, a little faster, through the export command
// and its save panel into an M4A file that FFmpeg reads with the song's length at that tempo and its tags.
#include "ScenarioSupport.h"

#include <QFileInfo>

using namespace scenario;

namespace {
constexpr unsigned long kUp = 0xff52, kShift = 0xffe1, kE = 0x65;
const QString kBecameKey = QStringLiteral("The main window became key");

// FFmpeg's view of the file: "key=value" lines of its duration and tags.
QString probe(const QString& path) {
    QProcess tool;
    tool.start(QStringLiteral("ffprobe"),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                QStringLiteral("format=duration:format_tags=title,artist,album,comment"), QStringLiteral("-of"),
                QStringLiteral("default=noprint_wrappers=1"), path});
    if (!tool.waitForFinished(kEventTimeoutMs) || tool.exitCode() != 0)
        return {};
    return QString::fromUtf8(tool.readAllStandardOutput());
}
QString field(const QString& probed, const QString& key) {
    const QRegularExpression re(QStringLiteral("^(?:TAG:)?%1=(.*)$").arg(key), QRegularExpression::MultilineOption);
    const auto match = re.match(probed);
    return match.hasMatch() ? match.captured(1) : QString();
}
// From the start of the application on a long song to its export, a little slower, into "kept.m4a" in the Music
// folder (a file already there is replaced): returns once the render is under way.
void startLongExportToKept(VelloraProcess& app, XKeyboard& keyboard) {
    ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Long Song"))) << app.output().toStdString();
    // Slower, so the render has work to do.
    const QString tempoLine = QStringLiteral("Current song tempo");
    const int tempoLines = app.count(tempoLine);
    constexpr unsigned long kDown = 0xff54;
    keyboard.press({kDown});
    ASSERT_TRUE(app.waitFor(tempoLine, tempoLines + 1)) << app.output().toStdString();

    // The panel's name is typed over, and the question whether to replace the file answered yes.
    keyboard.press({XKeyboard::kControl, kShift, kE});
    ASSERT_TRUE(app.waitFor(QStringLiteral("The export panel became key"))) << app.output().toStdString();
    keyboard.press({XKeyboard::kControl, 0x61});                  // Ctrl+A
    for (unsigned long letter : {0x6bUL, 0x65UL, 0x70UL, 0x74UL}) // "kept"
        keyboard.press({letter});
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(QStringLiteral("The export panel resigned key"))) << app.output().toStdString();
    keyboard.press({0x79}); // "y": Yes
    ASSERT_TRUE(app.waitFor(QStringLiteral("Exporting \"kept"))) << app.output().toStdString();
}
} // namespace

TEST(ScenarioExport, ThePlayingSongGoesThroughTheExportPanelIntoATaggedM4A) {
    if (!toolsInstalled() || QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        GTEST_SKIP() << "needs Xvfb, sox, ffmpeg and ffprobe";
    Xvfb x;
    ASSERT_TRUE(x.start()) << "the X server did not start";
    XKeyboard keyboard(x.display());
    ASSERT_TRUE(keyboard.isOpen()) << "no test extension on " << x.display().toStdString();
    Home home;
    ASSERT_TRUE(home.isValid());
    const QString song = home.filePath(QStringLiteral("Export Song.wav"));
    ASSERT_TRUE(makeAudio(QStringLiteral("ffmpeg"),
                          {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                           QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("sine=frequency=440:duration=10"), QStringLiteral("-ac"), QStringLiteral("2"),
                           QStringLiteral("-ar"), QStringLiteral("44100"), QStringLiteral("-metadata"),
                           QStringLiteral("artist=Scenario Band"), QStringLiteral("-metadata"),
                           QStringLiteral("album=Scenario Album"), song}));

    VelloraProcess app(home.environment(x.display()), {song});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Showing the main window at store status 4"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Export Song"))) << app.output().toStdString();

    // A little faster, then playing.
    const QString tempoLine = QStringLiteral("Current song tempo");
    const int tempoLines = app.count(tempoLine);
    keyboard.press({kUp});
    ASSERT_TRUE(app.waitFor(tempoLine, tempoLines + 1)) << app.output().toStdString();
    const auto tempo = app.lastNumber(QStringLiteral("Current song tempo (-?[0-9.]+)"));
    ASSERT_TRUE(tempo && *tempo > 0) << app.output().toStdString();
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Playback running at"))) << app.output().toStdString();

    // The export command's panel comes up with the song's export name; Return saves it there.
    int key = app.count(kBecameKey);
    keyboard.press({XKeyboard::kControl, kShift, kE});
    ASSERT_TRUE(app.waitFor(QStringLiteral("The export panel became key"))) << app.output().toStdString();
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Exporting \""))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Exported \""))) << app.output().toStdString();
    // The progress sheet has gone: the keys go to the main window again.
    ASSERT_TRUE(app.waitFor(kBecameKey, key + 1)) << app.output().toStdString();
    const QRegularExpression exported(QStringLiteral("Exported \"([^\"]+)\""));
    const QString path = exported.match(app.output()).captured(1);
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(path.endsWith(QStringLiteral(".m4a"))) << path.toStdString();
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("Export Song"))) << path.toStdString();

    const QString probed = probe(path);
    ASSERT_FALSE(probed.isEmpty()) << "FFmpeg could not read " << path.toStdString();
    EXPECT_NEAR(field(probed, QStringLiteral("duration")).toDouble(), 10.0 / (1.0 + *tempo / 100.0), 0.15)
        << probed.toStdString();
    EXPECT_EQ(field(probed, QStringLiteral("artist")), QStringLiteral("Scenario Band")) << probed.toStdString();
    EXPECT_EQ(field(probed, QStringLiteral("album")), QStringLiteral("Scenario Album")) << probed.toStdString();
    EXPECT_EQ(field(probed, QStringLiteral("title")), QFileInfo(path).completeBaseName()) << probed.toStdString();
    EXPECT_TRUE(probed.contains(QStringLiteral("Track Tuned by Vellora."))) << probed.toStdString();
    EXPECT_TRUE(probed.contains(QStringLiteral("Tempo: "))) << probed.toStdString();

    keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
    EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
}

// A long song, the Music folder holding an older "kept.m4a", and a temporary folder of the test's own (the export's
// private folder must not go there, nor stay in the cache folder after).
struct LongExportRun {
    Xvfb x;
    Home home;
    QString song, destination, temporary;
    QProcessEnvironment env;
    bool prepare() {
        if (!x.start() || !home.isValid())
            return false;
        song = home.filePath(QStringLiteral("Long Song.wav"));
        destination = home.filePath(QStringLiteral("Music/kept.m4a"));
        temporary = home.filePath(QStringLiteral("tmp"));
        if (!home.makeSine(song, 120, 440) || !QDir().mkpath(home.filePath(QStringLiteral("Music"))) ||
            !QDir().mkpath(temporary))
            return false;
        QFile old(destination);
        if (!old.open(QIODevice::WriteOnly) || old.write("the old export") != 14)
            return false;
        env = home.environment(x.display());
        env.insert(QStringLiteral("TMPDIR"), temporary);
        return true;
    }
    std::unique_ptr<XKeyboard> keyboard;
    std::unique_ptr<VelloraProcess> app;
    // The application on the long song, its export under way.
    void start() {
        ASSERT_TRUE(prepare());
        keyboard = std::make_unique<XKeyboard>(x.display());
        ASSERT_TRUE(keyboard->isOpen()) << "no test extension on " << x.display().toStdString();
        app = std::make_unique<VelloraProcess>(env, QStringList{song});
        startLongExportToKept(*app, *keyboard);
        // The render goes into a private folder of the cache folder, not of TMPDIR.
        EXPECT_EQ(exportFolders(cache()).size(), 1) << cache().toStdString();
        EXPECT_TRUE(exportFolders(temporary).isEmpty());
    }
    QString cache() const { return home.filePath(QStringLiteral(".cache/Vellora")); }
    static QStringList exportFolders(const QString& parent) {
        return QDir(parent).entryList({QStringLiteral("vellora-export-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }
    // The export stopped: the old file as it was, alone in the folder, and no private folder left.
    void expectOldFileKept(const VelloraProcess& app) const {
        EXPECT_FALSE(app.output().contains(QStringLiteral("Exported \""))) << app.output().toStdString();
        QFile kept(destination);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("the old export"));
        EXPECT_EQ(QDir(home.filePath(QStringLiteral("Music"))).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("kept.m4a")});
        EXPECT_TRUE(exportFolders(temporary).isEmpty());
        EXPECT_TRUE(exportFolders(cache()).isEmpty());
        EXPECT_FALSE(app.output().contains(QStringLiteral("ERROR: AddressSanitizer"))) << app.output().toStdString();
    }
};

// The desktop ends the session while a long export renders: the export stops, its partial file goes, the
// application quits, and the file the export was to replace keeps its old content.
TEST(ScenarioExport, ASigtermDuringAnExportQuitsAndKeepsTheOldFile) {
    if (!toolsInstalled())
        GTEST_SKIP() << "needs Xvfb, sox and ffmpeg";
    LongExportRun run;
    run.start();
    if (HasFatalFailure())
        return;
    VelloraProcess& app = *run.app;

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
    EXPECT_TRUE(app.output().contains(QStringLiteral("Export cancelled for the quit"))) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QStringLiteral("Asking whether the quit cancels the export")))
        << "a signal cannot wait for an answer";
    run.expectOldFileKept(app);
}

// The musician presses Ctrl+Q while a long export renders: the application asks. Keep Exporting (Escape) goes on
// rendering; the next Ctrl+Q asks again, and Cancel Export and Quit (Return) stops the export and quits.
TEST(ScenarioExport, CtrlQDuringAnExportAsksWhetherToCancelIt) {
    if (!toolsInstalled())
        GTEST_SKIP() << "needs Xvfb, sox and ffmpeg";
    LongExportRun run;
    run.start();
    if (HasFatalFailure())
        return;
    VelloraProcess& app = *run.app;
    const QString sheetKey = QStringLiteral("The export progress sheet became key");
    const QString asked = QStringLiteral("Asking whether the quit cancels the export of \"kept");
    const QString alertKey = QStringLiteral("Alert \"exportQuitAlert\" became key");
    ASSERT_TRUE(app.waitFor(sheetKey)) << app.output().toStdString();

    run.keyboard->press({XKeyboard::kControl, XKeyboard::kQ});
    ASSERT_TRUE(app.waitFor(asked)) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(alertKey)) << app.output().toStdString();
    const int sheetKeys = app.count(sheetKey);
    run.keyboard->press({XKeyboard::kEscape});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Kept exporting \"kept"))) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QStringLiteral("Export cancelled"))) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QStringLiteral("Posted the will-terminate notification")))
        << app.output().toStdString();
    // The keys go back to the progress sheet, the render goes on.
    ASSERT_TRUE(app.waitFor(sheetKey, sheetKeys + 1)) << app.output().toStdString();

    run.keyboard->press({XKeyboard::kControl, XKeyboard::kQ});
    ASSERT_TRUE(app.waitFor(asked, 2)) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(alertKey, 2)) << app.output().toStdString();
    run.keyboard->press({XKeyboard::kReturn});
    EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
    expectInOrder(app.output(),
                  {QStringLiteral("Usage event AppDelegate.applicationShouldTerminate"),
                   QStringLiteral("Export cancelled for the quit"),
                   QStringLiteral("Posted the will-terminate notification"), QStringLiteral("Leaving with status 0")});
    run.expectOldFileKept(app);
}
