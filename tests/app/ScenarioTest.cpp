// One song's road through the real application in a real window: a private X server, a temporary home, the
// null audio device and key presses sent through the X server.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>

namespace {

constexpr int kEventTimeoutMs = 120000; // a loaded two-core machine under the sanitizers

// A private X server. -displayfd makes it choose a free display and report it once it accepts connections.
class Xvfb {
public:
    bool start() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty())
            return false;
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(program, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                  QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                  QStringLiteral("tcp")});
        if (!m_process.waitForStarted(kEventTimeoutMs))
            return false;
        QByteArray out;
        while (!out.contains('\n') && m_process.state() == QProcess::Running &&
               m_process.waitForReadyRead(kEventTimeoutMs))
            out += m_process.readAllStandardOutput();
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        if (!ok)
            return false;
        m_display = QStringLiteral(":%1").arg(number);
        return true;
    }
    ~Xvfb() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(20000))
                m_process.kill();
            m_process.waitForFinished(20000);
        }
    }
    QString display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};

// Key presses through the X server's test extension, as a keyboard would send them. The libraries are opened at
// run time: only their shared objects are installed on the build machines.
class XKeyboard {
public:
    explicit XKeyboard(const QString& display) {
        m_x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        m_xtst = ::dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!m_x11 || !m_xtst)
            return;
        open = reinterpret_cast<void* (*)(const char*)>(::dlsym(m_x11, "XOpenDisplay"));
        close = reinterpret_cast<int (*)(void*)>(::dlsym(m_x11, "XCloseDisplay"));
        keycode = reinterpret_cast<unsigned char (*)(void*, unsigned long)>(::dlsym(m_x11, "XKeysymToKeycode"));
        sync = reinterpret_cast<int (*)(void*, int)>(::dlsym(m_x11, "XSync"));
        fake = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(::dlsym(m_xtst, "XTestFakeKeyEvent"));
        if (open && close && keycode && sync && fake)
            m_display = open(display.toLocal8Bit().constData());
    }
    ~XKeyboard() {
        if (m_display)
            close(m_display);
        if (m_xtst)
            ::dlclose(m_xtst);
        if (m_x11)
            ::dlclose(m_x11);
    }
    bool isOpen() const { return m_display != nullptr; }
    // Presses the keys in order and releases them in reverse (modifiers first, as a hand does).
    void press(std::initializer_list<unsigned long> keysyms) {
        std::vector<unsigned> codes;
        for (unsigned long keysym : keysyms)
            codes.push_back(keycode(m_display, keysym));
        for (unsigned code : codes)
            fake(m_display, code, 1, 0);
        for (auto it = codes.rbegin(); it != codes.rend(); ++it)
            fake(m_display, *it, 0, 0);
        sync(m_display, 0);
    }
    static constexpr unsigned long kReturn = 0xff0d, kSpace = 0x20, kControl = 0xffe3, kTwo = 0x32, kQ = 0x71;

private:
    void* m_x11 = nullptr;
    void* m_xtst = nullptr;
    void* m_display = nullptr;
    void* (*open)(const char*) = nullptr;
    int (*close)(void*) = nullptr;
    unsigned char (*keycode)(void*, unsigned long) = nullptr;
    int (*sync)(void*, int) = nullptr;
    int (*fake)(void*, unsigned, int, unsigned long) = nullptr;
};

// A run of the real binary in the temporary home, on the private display.
class VelloraProcess {
public:
    VelloraProcess(const QProcessEnvironment& env, const QStringList& args) {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(VELLORA_BINARY), args);
    }
    ~VelloraProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(20000);
        }
    }
    // Reads the output until it holds `text` `times` times (false when the run ends or the time runs out first).
    bool waitFor(const QString& text, int times = 1) {
        QElapsedTimer timer;
        timer.start();
        while (m_output.count(text) < times && timer.elapsed() < kEventTimeoutMs) {
            if (m_process.state() == QProcess::NotRunning) {
                m_output += QString::fromUtf8(m_process.readAll());
                break;
            }
            m_process.waitForReadyRead(1000);
            m_output += QString::fromUtf8(m_process.readAll());
        }
        return m_output.count(text) >= times;
    }
    // The last number of a line matching `pattern` (with one capture) after `from`.
    std::optional<double> lastNumber(const QString& pattern) const {
        const QRegularExpression re(pattern);
        std::optional<double> found;
        for (auto it = re.globalMatch(m_output); it.hasNext();)
            found = it.next().captured(1).toDouble();
        return found;
    }
    int waitForExit() {
        if (!m_process.waitForFinished(kEventTimeoutMs))
            return -1;
        m_output += QString::fromUtf8(m_process.readAll());
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -2;
    }
    void signal(int signo) { ::kill(pid_t(m_process.processId()), signo); }
    const QString& output() const { return m_output; }

private:
    QProcess m_process;
    QString m_output;
};

bool makeAudio(const QString& program, const QStringList& args) {
    QProcess tool;
    tool.start(program, args);
    return tool.waitForFinished(kEventTimeoutMs) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// The lines must appear in this order in the output.
void expectInOrder(const QString& output, const QStringList& lines) {
    qsizetype at = 0;
    for (const QString& line : lines) {
        const qsizetype found = output.indexOf(line, at);
        EXPECT_GE(found, 0) << "missing or out of order: " << line.toStdString() << "\n" << output.toStdString();
        if (found < 0)
            return;
        at = found + line.size();
    }
}

int windowsTitled(const QString& display, const QString& title) {
    QProcess xwininfo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    xwininfo.setProcessEnvironment(env);
    xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    if (!xwininfo.waitForFinished(kEventTimeoutMs))
        return -1;
    const QString tree = QString::fromUtf8(xwininfo.readAllStandardOutput());
    return int(tree.count(QStringLiteral("\"%1\": (").arg(title)));
}

} // namespace

TEST(Scenario, OneSongThroughTheRealWindowAndBackAtTheNextStart) {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        GTEST_SKIP() << "needs Xvfb, sox and ffmpeg";
    Xvfb x;
    ASSERT_TRUE(x.start()) << "the X server did not start";
    XKeyboard keyboard(x.display());
    ASSERT_TRUE(keyboard.isOpen()) << "no test extension on " << x.display().toStdString();

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString runtime = home.filePath(QStringLiteral("run"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString song = home.filePath(QStringLiteral("Practice Song.wav"));
    const QString other = home.filePath(QStringLiteral("Other Song.mp3"));
    ASSERT_TRUE(
        makeAudio(QStringLiteral("sox"),
                  {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
                   QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), song, QStringLiteral("synth"),
                   QStringLiteral("30"), QStringLiteral("sine"), QStringLiteral("440")}));
    ASSERT_TRUE(
        makeAudio(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                                             QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                                             QStringLiteral("-i"), QStringLiteral("sine=frequency=330:duration=12"),
                                             QStringLiteral("-ac"), QStringLiteral("2"), other}));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("VELLORA_AUDIO_BACKEND"), QStringLiteral("null"));

    {
        VelloraProcess first(env, {song});
        // The window appears once, over a ready store.
        ASSERT_TRUE(first.waitFor(QStringLiteral("Showing the main window at store status 4")))
            << first.output().toStdString();
        EXPECT_EQ(first.output().count(QStringLiteral("Showing the main window")), 1);
        EXPECT_EQ(windowsTitled(x.display(), QStringLiteral("Vellora")), 1);
        // The song is imported, becomes the play queue "Imported Song" and the current song, and gets ready.
        ASSERT_TRUE(first.waitFor(QStringLiteral("Play queue \"Imported Song\" with 1 imported songs")))
            << first.output().toStdString();
        ASSERT_TRUE(first.waitFor(QStringLiteral("Current song \"Practice Song\""))) << first.output().toStdString();
        ASSERT_TRUE(first.waitFor(QStringLiteral("Current song import status 7"))) << first.output().toStdString();

        // Return sends play-or-pause along the responder chain; Space pauses through the play/pause item. The
        // position is kept across pauses, so it grows from round to round while the null device plays.
        std::optional<double> position;
        for (int round = 1; round <= 50 && position.value_or(0) < 0.25; ++round) {
            keyboard.press({XKeyboard::kReturn});
            ASSERT_TRUE(first.waitFor(QStringLiteral("Playback started at"), round)) << first.output().toStdString();
            keyboard.press({XKeyboard::kSpace});
            ASSERT_TRUE(first.waitFor(QStringLiteral("Playback stopped at"), round)) << first.output().toStdString();
            position = first.lastNumber(QStringLiteral("Playback stopped at ([0-9.]+) s"));
        }
        ASSERT_TRUE(position);
        EXPECT_GE(*position, 0.25) << first.output().toStdString();

        // A later start hands its file to this one and ends at once.
        {
            VelloraProcess second(env, {other});
            EXPECT_EQ(second.waitForExit(), 0) << second.output().toStdString();
            EXPECT_TRUE(second.output().contains(QStringLiteral("Handed 1 files to the running instance")));
            EXPECT_FALSE(second.output().contains(QStringLiteral("Showing the main window")));
        }
        ASSERT_TRUE(first.waitFor(QStringLiteral("Handed over by a later start: 1 files")));
        ASSERT_TRUE(first.waitFor(QStringLiteral("Play queue \"Imported Song\" with 1 imported songs"), 2))
            << first.output().toStdString();
        ASSERT_TRUE(first.waitFor(QStringLiteral("Current song \"Other Song\""))) << first.output().toStdString();

        // The equalizer pane, then Quit.
        keyboard.press({XKeyboard::kControl, XKeyboard::kTwo});
        keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
        EXPECT_EQ(first.waitForExit(), 0) << first.output().toStdString();
        expectInOrder(first.output(),
                      {QStringLiteral("Usage event AppDelegate.applicationShouldTerminate"),
                       QStringLiteral("Saved the window state"), QStringLiteral("Cloud backup flushed backup items"),
                       QStringLiteral("Cloud backup automatic configuration backup"), QStringLiteral("Saved the store"),
                       QStringLiteral("Usage reporter deactivated"),
                       QStringLiteral("Posted the will-terminate notification"),
                       QStringLiteral("Leaving with status 0")});
        // Nothing from audio servers probing for devices.
        EXPECT_FALSE(first.output().contains(QStringLiteral("jack"), Qt::CaseInsensitive))
            << first.output().toStdString();
        EXPECT_FALSE(first.output().contains(QStringLiteral("ALSA lib"))) << first.output().toStdString();
    }
    {
        // The next start brings back the play queue and the pane mode, and knows the last run ended cleanly.
        VelloraProcess next(env, {});
        ASSERT_TRUE(next.waitFor(QStringLiteral("Showing the main window at store status 4")))
            << next.output().toStdString();
        EXPECT_TRUE(next.output().contains(QStringLiteral("Application exited cleanly.")));
        EXPECT_TRUE(next.output().contains(QStringLiteral("Restored the main window: appMode 1, showTunesList 0")))
            << next.output().toStdString();
        ASSERT_TRUE(next.waitFor(QStringLiteral("Restoring the play queue: 1 songs, index 0")))
            << next.output().toStdString();
        ASSERT_TRUE(next.waitFor(QStringLiteral("Current song \"Other Song\""))) << next.output().toStdString();
        next.signal(SIGTERM);
        EXPECT_EQ(next.waitForExit(), 0) << next.output().toStdString();
        EXPECT_TRUE(next.output().contains(QStringLiteral("Posted the will-terminate notification")));
    }
}
