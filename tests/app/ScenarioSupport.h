// What the scenario tests share: a private X server, key presses through it, a run of the real binary with its
// output read as it comes, and a temporary home. Each area of the application drives its own scenario file.
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <dlfcn.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <vector>

namespace scenario {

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
        root = reinterpret_cast<unsigned long (*)(void*)>(::dlsym(m_x11, "XDefaultRootWindow"));
        inputFocus = reinterpret_cast<int (*)(void*, unsigned long*, int*)>(::dlsym(m_x11, "XGetInputFocus"));
        grab = reinterpret_cast<int (*)(void*, unsigned long, int, int, int, unsigned long)>(
            ::dlsym(m_x11, "XGrabKeyboard"));
        ungrab = reinterpret_cast<int (*)(void*, unsigned long)>(::dlsym(m_x11, "XUngrabKeyboard"));
        if (open && close && keycode && sync && fake && root && inputFocus && grab && ungrab)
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
    // One key held down or let go (a modifier held through a drag).
    void hold(unsigned long keysym, bool down) {
        fake(m_display, keycode(m_display, keysym), down ? 1 : 0, 0);
        sync(m_display, 0);
    }
    // Types the text as a hand would: capitals with Shift held (ASCII letters, digits, space and "/.-_" only).
    void type(const QString& text) {
        for (const QChar c : text) {
            const char ascii = c.toLatin1();
            if (ascii >= 'A' && ascii <= 'Z')
                press({kShift, key(char(ascii - 'A' + 'a'))});
            else if (ascii == '_')
                press({kShift, key('-')});
            else
                press({key(ascii)});
        }
    }
    // True when no program holds the keyboard. A menu that has just closed keeps its grab at the X server until its
    // program next sends what it has buffered, and keys sent before then go to the closed menu; so a test waits for
    // this after a menu's choice before it types. The probe grabs for the window that has the focus, so the focus
    // does not move and no program is told of it.
    bool isFree() {
        unsigned long focus = 0;
        int revert = 0;
        inputFocus(m_display, &focus, &revert);
        const unsigned long window = focus > kPointerRoot ? focus : root(m_display);
        const bool free = grab(m_display, window, 1, kGrabModeAsync, kGrabModeAsync, 0) == kGrabSuccess;
        if (free)
            ungrab(m_display, 0);
        sync(m_display, 0);
        return free;
    }
    static constexpr unsigned long kShift = 0xffe1;
    static constexpr unsigned long kReturn = 0xff0d, kSpace = 0x20, kControl = 0xffe3, kTwo = 0x32, kQ = 0x71,
                                   kDelete = 0xffff, kEscape = 0xff1b, kDown = 0xff54;
    // The keysym of a printable ASCII character: X names them by their code. The scenario files share one batch
    // when compiled, so they take their keys from here rather than each declaring its own.
    static constexpr unsigned long key(char c) { return static_cast<unsigned char>(c); }

private:
    void* m_x11 = nullptr;
    void* m_xtst = nullptr;
    void* m_display = nullptr;
    void* (*open)(const char*) = nullptr;
    int (*close)(void*) = nullptr;
    unsigned char (*keycode)(void*, unsigned long) = nullptr;
    int (*sync)(void*, int) = nullptr;
    int (*fake)(void*, unsigned, int, unsigned long) = nullptr;
    unsigned long (*root)(void*) = nullptr;
    int (*inputFocus)(void*, unsigned long*, int*) = nullptr;
    int (*grab)(void*, unsigned long, int, int, int, unsigned long) = nullptr;
    int (*ungrab)(void*, unsigned long) = nullptr;
    static constexpr unsigned long kPointerRoot = 1;
    static constexpr int kGrabModeAsync = 1, kGrabSuccess = 0;
};

// Pointer motion and button clicks through the X server's test extension, as a mouse would send them. The
// libraries are opened at run time, like the keyboard's.
class XMouse {
public:
    explicit XMouse(const QString& display) {
        m_x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        m_xtst = ::dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!m_x11 || !m_xtst)
            return;
        open = reinterpret_cast<void* (*)(const char*)>(::dlsym(m_x11, "XOpenDisplay"));
        close = reinterpret_cast<int (*)(void*)>(::dlsym(m_x11, "XCloseDisplay"));
        sync = reinterpret_cast<int (*)(void*, int)>(::dlsym(m_x11, "XSync"));
        motion =
            reinterpret_cast<int (*)(void*, int, int, int, unsigned long)>(::dlsym(m_xtst, "XTestFakeMotionEvent"));
        button =
            reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(::dlsym(m_xtst, "XTestFakeButtonEvent"));
        if (open && close && sync && motion && button)
            m_display = open(display.toLocal8Bit().constData());
    }
    ~XMouse() {
        if (m_display)
            close(m_display);
        if (m_xtst)
            ::dlclose(m_xtst);
        if (m_x11)
            ::dlclose(m_x11);
    }
    bool isOpen() const { return m_display != nullptr; }
    // Moves the pointer to the point of the root window and clicks the left button there.
    void click(int x, int y) {
        moveTo(x, y);
        press(true);
        press(false);
    }
    void click(const QPoint& at) { click(at.x(), at.y()); }
    // The right button, which opens a control's menu.
    void rightClick(const QPoint& at) {
        moveTo(at.x(), at.y());
        button(m_display, 3, 1, 0);
        button(m_display, 3, 0, 0);
        sync(m_display, 0);
    }
    // The pointer alone, and the left button held down or let go (a drag is press, moves, release).
    void moveTo(int x, int y) {
        motion(m_display, -1, x, y, 0);
        sync(m_display, 0);
    }
    void press(bool down) {
        button(m_display, 1, down ? 1 : 0, 0);
        sync(m_display, 0);
    }
    // Presses the left button at one point, moves to the other in steps with the button held, and releases it.
    void drag(QPoint from, QPoint to, int steps = 12) {
        motion(m_display, -1, from.x(), from.y(), 0);
        sync(m_display, 0);
        button(m_display, 1, 1, 0);
        sync(m_display, 0);
        for (int k = 1; k <= steps; ++k) {
            const QPoint at = from + (to - from) * k / steps;
            motion(m_display, -1, at.x(), at.y(), 0);
            sync(m_display, 0);
        }
        button(m_display, 1, 0, 0);
        sync(m_display, 0);
    }

    // Moves the pointer there and turns the wheel one notch (buttons 4 and 5 of the X server: no scroll phases).
    void wheel(int x, int y, bool down) {
        motion(m_display, -1, x, y, 0);
        sync(m_display, 0);
        button(m_display, down ? 5 : 4, 1, 0);
        button(m_display, down ? 5 : 4, 0, 0);
        sync(m_display, 0);
    }

private:
    void* m_x11 = nullptr;
    void* m_xtst = nullptr;
    void* m_display = nullptr;
    void* (*open)(const char*) = nullptr;
    int (*close)(void*) = nullptr;
    int (*sync)(void*, int) = nullptr;
    int (*motion)(void*, int, int, int, unsigned long) = nullptr;
    int (*button)(void*, unsigned, int, unsigned long) = nullptr;
};

// Pixels of the screen as the X server has them, for sampling what the window shows. libX11 is opened at run time
// like the keyboard's; the image layout is the library's public one.
class XScreen {
public:
    explicit XScreen(const QString& display) {
        m_x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!m_x11)
            return;
        open = reinterpret_cast<void* (*)(const char*)>(::dlsym(m_x11, "XOpenDisplay"));
        close = reinterpret_cast<int (*)(void*)>(::dlsym(m_x11, "XCloseDisplay"));
        root = reinterpret_cast<unsigned long (*)(void*)>(::dlsym(m_x11, "XDefaultRootWindow"));
        getImage = reinterpret_cast<Image* (*)(void*, unsigned long, int, int, unsigned, unsigned, unsigned long, int)>(
            ::dlsym(m_x11, "XGetImage"));
        if (open && close && root && getImage)
            m_display = open(display.toLocal8Bit().constData());
    }
    ~XScreen() {
        if (m_display)
            close(m_display);
        if (m_x11)
            ::dlclose(m_x11);
    }
    bool isOpen() const { return m_display != nullptr; }
    // The grey levels (0–255) of a run of pixels of one row; empty when the server refuses.
    std::vector<int> row(int x, int y, int width) {
        std::vector<int> levels;
        Image* image = getImage(m_display, root(m_display), x, y, unsigned(width), 1, ~0UL, kZPixmap);
        if (!image)
            return levels;
        for (int k = 0; k < width; ++k) {
            const unsigned long pixel = image->f.get_pixel(image, k, 0);
            levels.push_back(int(((pixel >> 16) & 0xff) * 30 + ((pixel >> 8) & 0xff) * 59 + (pixel & 0xff) * 11) / 100);
        }
        image->f.destroy_image(image);
        return levels;
    }

private:
    static constexpr int kZPixmap = 2;
    struct Image {
        int width, height, xoffset, format;
        char* data;
        int byte_order, bitmap_unit, bitmap_bit_order, bitmap_pad, depth, bytes_per_line, bits_per_pixel;
        unsigned long red_mask, green_mask, blue_mask;
        char* obdata;
        struct {
            void* create_image;
            int (*destroy_image)(Image*);
            unsigned long (*get_pixel)(Image*, int, int);
            void* put_pixel;
            void* sub_image;
            void* add_pixel;
        } f;
    };
    void* m_x11 = nullptr;
    void* m_display = nullptr;
    void* (*open)(const char*) = nullptr;
    int (*close)(void*) = nullptr;
    unsigned long (*root)(void*) = nullptr;
    Image* (*getImage)(void*, unsigned long, int, int, unsigned, unsigned, unsigned long, int) = nullptr;
};

// A run of the real binary in the temporary home, on the private display.
// The real binary, its narration read as it comes. Vellora tells what a program driving its window needs on its
// trace channel (the category "vellora.trace", on stdout) and its log lines on stderr, warnings only unless asked:
// a run reads both in one stream, every log line switched on as well (Output::Everything), or the trace alone with
// stderr kept apart (Output::TraceApart), as a user's terminal would show it.
class VelloraProcess {
public:
    enum class Output { Everything, TraceApart };
    VelloraProcess(const QProcessEnvironment& env, const QStringList& args, Output output = Output::Everything)
        : m_apart(output == Output::TraceApart) {
        QProcessEnvironment withRules = env;
        if (!withRules.contains(QStringLiteral("QT_LOGGING_RULES")))
            withRules.insert(QStringLiteral("QT_LOGGING_RULES"),
                             m_apart ? QStringLiteral("vellora.trace.debug=true") : QStringLiteral("vellora*=true"));
        m_process.setProcessEnvironment(withRules);
        m_process.setProcessChannelMode(m_apart ? QProcess::SeparateChannels : QProcess::MergedChannels);
        m_process.start(QStringLiteral(VELLORA_BINARY), args);
    }
    ~VelloraProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(20000);
        }
    }
    // Reads the output until it holds `text` `times` times (false when the run ends or the time runs out first).
    bool waitFor(const QString& text, int times = 1, int timeoutMs = kEventTimeoutMs) {
        QElapsedTimer timer;
        timer.start();
        while (m_output.count(text) < times && timer.elapsed() < timeoutMs) {
            if (m_process.state() == QProcess::NotRunning) {
                readMore();
                break;
            }
            m_process.waitForReadyRead(1000);
            readMore();
        }
        return m_output.count(text) >= times;
    }
    // True while the main window holds the keyboard, as the output last told: a key pressed while a sheet, an alert
    // or a panel has it goes there, or nowhere.
    bool mainWindowHasKeys() const {
        const qsizetype became = m_output.lastIndexOf(QStringLiteral("The main window became key"));
        return became >= 0 && became > m_output.lastIndexOf(QStringLiteral("The main window resigned key"));
    }
    bool waitForMainWindowKeys() {
        return pollUntil([this] { return mainWindowHasKeys(); });
    }
    // Waits for the song that came in by itself (a start's argument, a second start's, one dropped or chosen file)
    // to be current and ready to play with its controls enabled, its import told in the status line (no alert to
    // click away), and the main window to hold the keyboard. `times`: how often this song has come in in the run.
    bool waitForOpenedSong(const QString& title, int times = 1) {
        return waitFor(QStringLiteral("The status shows \"Imported \u201c%1\u201d\"").arg(title), times) &&
               waitFor(QStringLiteral("Current song \"%1\"").arg(title)) &&
               waitFor(QStringLiteral("The play button is enabled")) && waitForMainWindowKeys();
    }
    // Reads the output until the import results alert has taken the keyboard as often as it has been shown: a key
    // pressed before goes to the main window, which the alert blocks, and is lost. (No other alert of this kind comes
    // before an import's in the scenarios.)
    bool waitForImportResultsKey() {
        return waitFor(QStringLiteral("Alert \"cvnAlert\" became key"),
                       m_output.count(QStringLiteral("Showing the import results \"Import Results\"")));
    }
    // Keeps reading the output while it asks `done` (what the screen shows, say) until it holds; false when the run
    // ends or the time runs out first.
    bool pollUntil(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kEventTimeoutMs && m_process.state() != QProcess::NotRunning) {
            if (done())
                return true;
            m_process.waitForReadyRead(20);
            readMore();
        }
        return done();
    }
    // How often `text` is in the output read so far.
    int count(const QString& text) const { return int(m_output.count(text)); }
    // The last number of a line matching `pattern` (with one capture) after `from`.
    std::optional<double> lastNumber(const QString& pattern) const {
        const QRegularExpression re(pattern);
        std::optional<double> found;
        for (auto it = re.globalMatch(m_output); it.hasNext();)
            found = it.next().captured(1).toDouble();
        return found;
    }
    // The last point "X,Y" logged after `prefix` (as "<prefix> X,Y").
    std::optional<QPoint> lastPoint(const QString& prefix) const {
        const QRegularExpression re(QRegularExpression::escape(prefix) + QStringLiteral(" (-?[0-9]+),(-?[0-9]+)"));
        std::optional<QPoint> found;
        for (auto it = re.globalMatch(m_output); it.hasNext();) {
            const auto match = it.next();
            found = QPoint(match.captured(1).toInt(), match.captured(2).toInt());
        }
        return found;
    }
    int waitForExit() {
        if (!m_process.waitForFinished(kEventTimeoutMs))
            return -1;
        readMore();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -2;
    }
    void signal(int signo) { ::kill(pid_t(m_process.processId()), signo); }
    qint64 processId() const { return m_process.processId(); }
    const QString& output() const { return m_output; }
    // What the run wrote to stderr, with Output::TraceApart (else it is in output()).
    const QString& errors() const { return m_errors; }

private:
    void readMore() {
        m_output += QString::fromUtf8(m_process.readAllStandardOutput());
        if (m_apart)
            m_errors += QString::fromUtf8(m_process.readAllStandardError());
    }
    QProcess m_process;
    bool m_apart = false;
    QString m_output;
    QString m_errors;
};

#ifdef SCENARIO_DRAG_SOURCE
// A file manager's drag of files onto a point of the window, through the X server's drag-and-drop protocol: the
// drag source helper starts the drag under the pointer, which moves in steps to `to` and rests there until the
// application logs `accepted`; the button is then let go. False (with the source's output in `sourceOutput`) when
// the drag never got there.
class FileDrag {
public:
    FileDrag(const QProcessEnvironment& env, const QStringList& files) {
        m_source.setProcessEnvironment(env);
        m_source.setProcessChannelMode(QProcess::MergedChannels);
        m_source.start(QStringLiteral(SCENARIO_DRAG_SOURCE), files);
    }
    ~FileDrag() {
        m_source.terminate();
        if (!m_source.waitForFinished(20000))
            m_source.kill();
    }
    bool dropAt(XMouse& pointer, VelloraProcess& app, QPoint to, const QString& accepted) {
        if (!waitForSource(QStringLiteral("drag source ready at")))
            return false;
        const auto m = QRegularExpression(QStringLiteral("ready at (-?[0-9]+),(-?[0-9]+)")).match(m_output);
        if (!m.hasMatch())
            return false;
        const QPoint from(m.captured(1).toInt(), m.captured(2).toInt());
        pointer.moveTo(from.x(), from.y());
        pointer.press(true);
        if (!waitForSource(QStringLiteral("drag started")))
            return false;
        for (int step = 1; step <= 20; ++step) {
            const QPoint at = from + (to - from) * step / 20;
            pointer.moveTo(at.x(), at.y());
            m_source.waitForReadyRead(50);
        }
        // A loaded drag source may start its drag loop after the last move: each further move is a new chance for
        // it to tell the window where the drag is.
        const int before = app.count(accepted);
        bool done = false;
        for (int wiggle = 0; wiggle < 8 && !done; ++wiggle) {
            done = app.waitFor(accepted, before + 1, wiggle < 7 ? 3000 : kEventTimeoutMs);
            if (!done)
                pointer.moveTo(to.x() + (wiggle % 2 ? 0 : 2), to.y());
        }
        if (!done)
            return false;
        pointer.press(false);
        return waitForSource(QStringLiteral("drag ended"));
    }
    const QString& sourceOutput() const { return m_output; }

private:
    bool waitForSource(const QString& text) {
        QElapsedTimer timer;
        timer.start();
        while (!m_output.contains(text) && timer.elapsed() < kEventTimeoutMs &&
               m_source.state() != QProcess::NotRunning) {
            m_source.waitForReadyRead(500);
            m_output += QString::fromUtf8(m_source.readAll());
        }
        m_output += QString::fromUtf8(m_source.readAll());
        return m_output.contains(text);
    }
    QProcess m_source;
    QString m_output;
};
#endif

inline bool makeAudio(const QString& program, const QStringList& args) {
    QProcess tool;
    tool.start(program, args);
    return tool.waitForFinished(kEventTimeoutMs) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// The lines must appear in this order in the output.
inline void expectInOrder(const QString& output, const QStringList& lines) {
    qsizetype at = 0;
    for (const QString& line : lines) {
        const qsizetype found = output.indexOf(line, at);
        EXPECT_GE(found, 0) << "missing or out of order: " << line.toStdString() << "\n" << output.toStdString();
        if (found < 0)
            return;
        at = found + line.size();
    }
}

inline QString xwininfo(const QString& display, const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("xwininfo"), arguments);
    if (!process.waitForFinished(kEventTimeoutMs))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The shown windows with this title. The tree also lists windows that are hidden but not yet destroyed (an
// alert just closed), so each is asked for its map state.
inline int windowsTitled(const QString& display, const QString& title) {
    const QString tree = xwininfo(display, {QStringLiteral("-root"), QStringLiteral("-tree")});
    // Windows with a class are the application's own; the client leader and selection owner have none.
    const QRegularExpression line(QStringLiteral("(0x[0-9a-f]+) \"%1\": \\(\"").arg(QRegularExpression::escape(title)));
    int shown = 0;
    for (auto it = line.globalMatch(tree); it.hasNext();) {
        const QString info = xwininfo(display, {QStringLiteral("-id"), it.next().captured(1)});
        if (info.contains(QStringLiteral("Map State: IsViewable")))
            ++shown;
    }
    return shown;
}

// Starts a session bus of the test's own in `daemon`, as dbus-run-session would give one: its address, or empty
// when there is no dbus-daemon or it did not answer.
inline QString startSessionBus(QProcess& daemon) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty())
        return {};
    daemon.start(program,
                 {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!daemon.waitForStarted(kEventTimeoutMs))
        return {};
    QByteArray line;
    QElapsedTimer timer;
    timer.start();
    while (!line.contains('\n') && timer.elapsed() < kEventTimeoutMs && daemon.state() == QProcess::Running)
        if (daemon.waitForReadyRead(1000))
            line += daemon.readAllStandardOutput();
    return QString::fromUtf8(line.trimmed());
}

// True when the tools the scenarios need are installed (else the test skips).
inline bool toolsInstalled() {
    return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
}

// A temporary home with its own data, settings, cache and runtime folders, for runs on `display` with the null
// audio device.
class Home {
public:
    bool isValid() const { return m_dir.isValid(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    QString path() const { return m_dir.path(); }
    QProcessEnvironment environment(const QString& display) const {
        const QString runtime = m_dir.filePath(QStringLiteral("run"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir.filePath(QStringLiteral(".cache")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_dir.filePath(QStringLiteral(".local/state")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("VELLORA_AUDIO_BACKEND"), QStringLiteral("null"));
        // The scenarios read the window's numbers and dates as the C locale writes them, whatever the machine's
        // locale and time zone.
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.remove(QStringLiteral("LANGUAGE"));
        env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        // The X keyboard library copies names with strndup over buffers that end before the length it passes;
        // the strict string checks flag that read inside the system library, so the child runs without them.
        QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        asan.replace(QStringLiteral("strict_string_checks=1"), QStringLiteral("strict_string_checks=0"));
        if (!asan.isEmpty())
            env.insert(QStringLiteral("ASAN_OPTIONS"), asan);
        return env;
    }
    // A 16-bit stereo sine of `seconds` at 44.1 kHz, made by sox.
    // A tone whose loudness swells and fades `rate` times a second, so that its waveform has a pattern to follow.
    bool makeTremolo(const QString& path, int seconds, int frequency, double rate) const {
        return makeAudio(QStringLiteral("sox"),
                         {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
                          QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), path,
                          QStringLiteral("synth"), QString::number(seconds), QStringLiteral("sine"),
                          QString::number(frequency), QStringLiteral("tremolo"), QString::number(rate),
                          QStringLiteral("95")});
    }
    bool makeSine(const QString& path, int seconds, int frequency) const {
        return makeAudio(QStringLiteral("sox"),
                         {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
                          QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), path,
                          QStringLiteral("synth"), QString::number(seconds), QStringLiteral("sine"),
                          QString::number(frequency)});
    }

private:
    QTemporaryDir m_dir;
};

// What every scenario starts from, in the test's own body so that a missing tool skips it and a failure stops it:
// an X server of its own (`x`), its test keyboard and pointer under the names given, and a fresh `home`.
#define VELLORA_SCENARIO_DESK(keyboard, pointer)                                                                       \
    if (!toolsInstalled())                                                                                             \
        GTEST_SKIP() << "needs Xvfb, sox and ffmpeg";                                                                  \
    Xvfb x;                                                                                                            \
    ASSERT_TRUE(x.start()) << "the X server did not start";                                                            \
    XKeyboard keyboard(x.display());                                                                                   \
    XMouse pointer(x.display());                                                                                       \
    ASSERT_TRUE(keyboard.isOpen() && pointer.isOpen()) << "no test extension on " << x.display().toStdString();        \
    Home home;                                                                                                         \
    ASSERT_TRUE(home.isValid())

// Moves the playhead of `app` with the position sheet (Ctrl+J) to a whole second, typed over the selected time. A
// key pressed as the sheet comes up can reach the window behind it, so the time is typed again until the field
// reads it.
inline void jumpWithThePositionSheet(VelloraProcess& app, XKeyboard& keyboard, int second) {
    const QString shown = QStringLiteral("Showing the sheet \"JumpToPositionWindowController\"");
    const QString focused = QStringLiteral("The timeEntryTextField has the keyboard");
    const QString closed = QStringLiteral("Closed the sheet \"JumpToPositionWindowController\" (Done)");
    const QString digits = QString::number(second);
    const QString reads = QStringLiteral("The time entry reads \"%1\"").arg(digits);
    const int sheets = app.count(shown), focus = app.count(focused), closes = app.count(closed);
    keyboard.press({XKeyboard::kControl, XKeyboard::key('j')});
    ASSERT_TRUE(app.waitFor(shown, sheets + 1)) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(focused, focus + 1)) << app.output().toStdString();
    bool typed = false;
    for (int attempt = 0; attempt < 4 && !typed; ++attempt) {
        const int before = app.count(reads);
        if (attempt > 0)
            keyboard.press({XKeyboard::kControl, XKeyboard::key('a')});
        keyboard.type(digits);
        typed = app.waitFor(reads, before + 1, 3000);
    }
    ASSERT_TRUE(typed) << app.output().toStdString();
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(closed, closes + 1)) << app.output().toStdString();
}

// The library steps aside once the current song is ready (under load that comes late); a click on the toolbar's
// button brings it back. Fails with the program's output when either does not come.
inline ::testing::AssertionResult bringTheLibraryBack(VelloraProcess& app, XMouse& pointer) {
    const QString waveformShown = QStringLiteral("The mode pane shows MacZoomedWaveformViewController");
    const QString libraryShown =
        QStringLiteral("The mode pane shows MacTunesOutlineViewController (mode 0, library shown)");
    const bool aside = app.pollUntil([&] {
        const QString out = app.output();
        return out.lastIndexOf(waveformShown) > out.lastIndexOf(libraryShown);
    });
    const auto libraryButton = app.lastPoint(QStringLiteral("tunesButton shown at"));
    if (!aside || !libraryButton)
        return ::testing::AssertionFailure() << "the library did not step aside\n" << app.output().toStdString();
    const int libraryShownBefore = app.count(libraryShown);
    pointer.click(*libraryButton);
    if (!app.waitFor(libraryShown, libraryShownBefore + 1))
        return ::testing::AssertionFailure() << "the library did not come back\n" << app.output().toStdString();
    return ::testing::AssertionSuccess();
}

// Chooses one of the two items of the playlists' add menu (New Playlist above, New Folder below), waits for the new
// entry's name to open and for the closed menu to let go of the keyboard, so that what is typed next reaches the name.
inline ::testing::AssertionResult chooseFromPlaylistsAddMenu(XMouse& pointer, XKeyboard& keyboard, VelloraProcess& app,
                                                             bool folder) {
    const QString addShown = QStringLiteral("playlistsAddButton shown at");
    const QString menuShown = QStringLiteral("playlistsAddButtonMenu shown at");
    const QString opened = QStringLiteral("Playlist outline editor opened");
    if (!app.waitFor(addShown))
        return ::testing::AssertionFailure() << "no add button\n" << app.output().toStdString();
    const int openedBefore = app.count(opened);
    for (int attempt = 0; attempt < 4 && app.count(opened) == openedBefore; ++attempt) {
        const int menus = app.count(menuShown);
        pointer.click(*app.lastPoint(addShown));
        if (!app.waitFor(menuShown, menus + 1, attempt < 3 ? 8000 : kEventTimeoutMs))
            continue;
        const QPoint menu = *app.lastPoint(menuShown);
        const std::optional<double> height = app.lastNumber(
            QStringLiteral("playlistsAddButtonMenu shown at -?[0-9]+,-?[0-9]+ size [0-9]+x([0-9]+)"));
        // Two items: each fills half the menu.
        const int quarter = int(height.value_or(0)) / 4;
        pointer.click(menu.x(), menu.y() + (folder ? quarter : -quarter));
        app.waitFor(opened, openedBefore + 1, attempt < 3 ? 8000 : kEventTimeoutMs);
    }
    if (app.count(opened) == openedBefore)
        return ::testing::AssertionFailure() << "the new entry's name did not open\n" << app.output().toStdString();
    if (!app.pollUntil([&] { return keyboard.isFree(); }))
        return ::testing::AssertionFailure() << "the menu kept the keyboard\n" << app.output().toStdString();
    return ::testing::AssertionSuccess();
}

// Once the current song is fully imported the library steps aside for it (under load that comes late); this waits
// for that and brings the library back with the toolbar's button.
inline ::testing::AssertionResult bringTheLibraryBackOnceImported(VelloraProcess& app, XMouse& pointer) {
    if (!app.pollUntil([&] { return app.lastNumber(QStringLiteral("Current song import status ([0-9]+)")) == 7.0; }))
        return ::testing::AssertionFailure() << "the current song's import did not end\n" << app.output().toStdString();
    return bringTheLibraryBack(app, pointer);
}

// Where the song table's Title column header is: it follows the 56-pixel number column. None until the header is
// shown.
inline std::optional<QPoint> songTableTitleHeader(VelloraProcess& app) {
    const QString shown = QStringLiteral("mediaItemsTableHeader shown at");
    if (!app.waitFor(shown))
        return std::nullopt;
    const auto header = app.lastPoint(shown);
    const std::optional<double> width =
        app.lastNumber(QStringLiteral("mediaItemsTableHeader shown at -?[0-9]+,-?[0-9]+ size ([0-9]+)x"));
    if (!header || !width || *width <= 0)
        return std::nullopt;
    return QPoint(header->x() - int(*width) / 2 + 56 + 120, header->y());
}

} // namespace scenario
