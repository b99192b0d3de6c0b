/*
 * Turns log calls into lines for the log file, the terminal and the registered sinks. The write,
 * system and trace functions and Qt's message handler all end in emitLine, which opens the file
 * when it is closed, appends, rotates and echoes under one mutex, then runs the sinks after
 * releasing it. For lines of write and system the filter rules decide only whether stderr shows
 * them; the file gets them either way. The rules have a mutex of their own, and both shared states
 * are allocated once and never freed.
 */
#include "platform/foundation/Log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::log {
namespace {

constexpr char kTraceCategory[] = "vellora.trace";

// The mutex guards every other member. A closed file means "open it for the next line", which is
// how rotation and a new path take effect.
struct State {
    std::mutex mutex;
    QString path;
    QFile file;
    // Bytes in the open file, counted along with each entry so that no line needs a stat call.
    qint64 size = 0;
    qint64 maxBytes = 4 * 1024 * 1024;
    int kept = 3;
    bool echo = true;
    int nextSink = 1;
    std::map<int, Sink> sinks;
};

State& state() {
    static State* s = new State; // outlives static destructors that still log
    return *s;
}

// Both switches are remembered because setFilterRules replaces the whole rule text: changing one
// has to write out the other again.
struct Rules {
    std::mutex mutex;
    bool applied = false;
    bool verbose = false;
    bool trace = false;
};

Rules& rules() {
    static Rules* r = new Rules;
    return *r;
}

// Our rules sit beneath QT_LOGGING_RULES and the configuration files, which Qt lets override them: a user who
// asks for a category's debug lines gets them on stderr.
void applyRules(Rules& r) {
    QString text = QStringLiteral("vellora*.debug=false\nvellora*.info=false\n");
    // Later rules win in Qt. "vellora*" also matches the trace category, so verbose has to switch
    // that off again, and the trace rule has to come last to turn it on.
    if (r.verbose)
        text += QStringLiteral("vellora*.debug=true\nvellora*.info=true\nvellora.trace.debug=false\n");
    if (r.trace)
        text += QStringLiteral("vellora.trace.debug=true\n");
    QLoggingCategory::setFilterRules(text);
    r.applied = true;
}

void ensureRules() {
    Rules& r = rules();
    std::lock_guard lock(r.mutex);
    if (!r.applied)
        applyRules(r);
}

// The state folder ($XDG_STATE_HOME, else ~/.local/state) is where a log belongs: kept across runs, but neither
// the user's data nor a cache.
QString defaultFolder() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // An unset variable gives an empty string, which is not absolute, so it takes the same path as
    // a relative value.
    if (!QDir::isAbsolutePath(state)) {
        const QString home = QDir::homePath();
        if (home.isEmpty() || home == QDir::rootPath())
            return QDir::tempPath();
        state = home + QStringLiteral("/.local/state");
    }
    QString app = QCoreApplication::applicationName();
    if (app.isEmpty())
        app = QStringLiteral("Vellora");
    return QDir::cleanPath(state) + QLatin1Char('/') + app;
}

// "vellora.log" → "vellora.log.1" → … → "vellora.log.<kept>", the oldest dropped. Renames move links, never
// what they point at.
void rotate(const QString& path, int kept) {
    // Index 0 is the live file, without a suffix.
    const auto name = [&](int i) { return QFile::encodeName(i ? path + QLatin1Char('.') + QString::number(i) : path); };
    if (kept <= 0) {
        ::unlink(name(0).constData());
        return;
    }
    ::unlink(name(kept).constData());
    // From the oldest down, so that no rename overwrites a file still to be moved. With kept = 3:
    // ".2" becomes ".3", ".1" becomes ".2", the live file becomes ".1". A missing file only makes
    // its rename fail.
    for (int i = kept - 1; i >= 0; --i)
        ::rename(name(i).constData(), name(i + 1).constData());
}

// The caller holds the state's mutex. On failure the file stays closed, and the next line tries
// again.
void openFile(State& s) {
    if (s.path.isEmpty())
        s.path = defaultFolder() + QStringLiteral("/vellora.log");
    QDir().mkpath(QFileInfo(s.path).absolutePath());
    const QByteArray encoded = QFile::encodeName(s.path);
    struct stat info {};
    // A file already full from an earlier run is moved away before the first append.
    if (::lstat(encoded.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= s.maxBytes)
        rotate(s.path, s.kept);
    // Never through a link: in a shared folder someone else could plant one at our file's name.
    const int fd = ::open(encoded.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    s.size = ::fstat(fd, &info) == 0 ? qint64(info.st_size) : 0;
    // On success the QFile owns the descriptor and closes it; on failure it is still ours to
    // close.
    if (!s.file.open(fd, QIODevice::Append | QIODevice::Text, QFileDevice::AutoCloseHandle))
        ::close(fd);
}

const char* levelName(QtMsgType level) {
    switch (level) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "info";
}

enum class Echo { None, Stderr, Stdout };

// Set while this thread writes a line: a Qt message raised meanwhile (by the file calls) goes straight to stderr
// instead of waiting for the lock this thread holds.
thread_local bool t_emitting = false;

// The file's line: "<local time with offset> <level> <category> <line>".
void emitLine(const char* category, const char* level, const QString& line, Echo echo) {
    State& s = state();
    std::map<int, Sink> sinks;
    const QDateTime now = QDateTime::currentDateTime();
    // A plain local time prints without its offset in ISO format, hence the conversion to an
    // explicit one.
    const QString stamp = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs);
    const QByteArray text = line.toUtf8();
    {
        std::lock_guard lock(s.mutex);
        t_emitting = true;
        if (!s.file.isOpen())
            openFile(s);
        if (s.file.isOpen()) {
            const QByteArray entry = stamp.toLatin1() + ' ' + level + ' ' + category + ' ' + text + '\n';
            s.file.write(entry);
            s.file.flush();
            s.size += entry.size();
            // The check follows the write, so an entry is never split and a file may exceed the
            // limit by part of its last one. The next line opens the new file.
            if (s.size >= s.maxBytes) {
                s.file.close();
                rotate(s.path, s.kept);
            }
        }
        if (echo == Echo::Stdout && s.echo) {
            std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        } else if (echo == Echo::Stderr && s.echo) {
            // One write, so that lines of several threads do not interleave.
            const QByteArray shown = (qstrcmp(level, "warning") == 0 || qstrcmp(level, "critical") == 0 ||
                                              qstrcmp(level, "fatal") == 0
                                          ? QByteArray(level) + ": "
                                          : QByteArray()) +
                                     text + '\n';
            std::fwrite(shown.constData(), 1, size_t(shown.size()), stderr);
        }
        // Copied so that the sinks run without the lock and may call addSink, removeSink or
        // filePath themselves.
        sinks = s.sinks;
        t_emitting = false;
    }
    for (auto& [handle, sink] : sinks)
        sink(line);
}

void emitVelloraLine(const QLoggingCategory& category, QtMsgType level, const QString& line) {
    emitLine(category.categoryName(), levelName(level), line, category.isEnabled(level) ? Echo::Stderr : Echo::None);
}

void qtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // The mutex is not recursive: calling emitLine here would block this thread on itself.
    if (t_emitting) {
        std::fprintf(stderr, "%s: %s\n", levelName(type), message.toLocal8Bit().constData());
        return;
    }
    // Qt calls this only for what its rules let through: it shows on stderr as Qt would show it.
    emitLine(context.category ? context.category : "default", levelName(type), message, Echo::Stderr);
}

} // namespace

const QLoggingCategory& category(const char* name) {
    ensureRules();
    static std::mutex* mutex = new std::mutex;
    static auto* made = new std::map<std::string, std::unique_ptr<QLoggingCategory>>;
    std::lock_guard lock(*mutex);
    auto it = made->find(name);
    if (it == made->end()) {
        // QLoggingCategory keeps the name pointer it is given, so the entry is made first and the
        // category then points at the map's own key, whose address stays put as the map grows.
        it = made->emplace(name, nullptr).first;
        it->second = std::make_unique<QLoggingCategory>(it->first.c_str());
    }
    return *it->second;
}

const QLoggingCategory& traceCategory() {
    static const QLoggingCategory& trace = category(kTraceCategory);
    return trace;
}

// Example: "void ns::Foo::bar(int) const" is cut at the parenthesis to "void ns::Foo::bar", and
// the last space outside angle brackets then leaves "ns::Foo::bar".
QString functionName(const char* prettyFunction) {
    QString text = QString::fromUtf8(prettyFunction);
    text.remove(QStringLiteral("{anonymous}::"));
    text.remove(QStringLiteral("(anonymous namespace)::"));
    // Cut the argument list: the first '(' that is not part of an "(anonymous namespace)" or a lambda marker.
    int depth = 0;
    int cut = -1;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == '<')
            ++depth;
        else if (c == '>')
            --depth;
        else if (c == '(' && depth == 0) {
            if (text.mid(i, 11) == QStringLiteral("(anonymous ")) {
                i = text.indexOf(')', i);
                if (i < 0)
                    break;
                continue;
            }
            cut = i;
            break;
        }
    }
    if (cut >= 0)
        text.truncate(cut);
    // Drop the return type and qualifiers in front of the name.
    depth = 0;
    // Read backwards, '>' opens a bracket: the space within "Foo<int, int>::bar" is passed over. A
    // constructor has no space in front and comes back whole.
    for (int i = text.size() - 1; i >= 0; --i) {
        const QChar c = text.at(i);
        if (c == '>')
            ++depth;
        else if (c == '<')
            --depth;
        else if (c == ' ' && depth == 0)
            return text.mid(i + 1);
    }
    return text;
}


void write(const QLoggingCategory& category, QtMsgType level, const char* prettyFunction, int line,
           const QString& message) {
    emitVelloraLine(category, level,
                    QStringLiteral("%1 line %2 $ %3").arg(functionName(prettyFunction)).arg(line).arg(message));
}

void system(const QLoggingCategory& category, QtMsgType level, const char* prettyFunction, const QString& message) {
    emitVelloraLine(category, level, QStringLiteral("%1 %2").arg(functionName(prettyFunction), message));
}

void write(const char* prettyFunction, int line, const QString& message) {
    write(category("vellora"), QtInfoMsg, prettyFunction, line, message);
}

void system(const char* prettyFunction, const QString& message) {
    system(category("vellora"), QtInfoMsg, prettyFunction, message);
}

void trace(const char* prettyFunction, int line, const QString& message) {
    // Goes to emitLine directly, as "trace" is not a Qt message level and the echo belongs on
    // stdout.
    emitLine(kTraceCategory, "trace",
             QStringLiteral("%1 line %2 $ %3").arg(functionName(prettyFunction)).arg(line).arg(message),
             Echo::Stdout);
}

void setVerbose(bool on) {
    Rules& r = rules();
    std::lock_guard lock(r.mutex);
    r.verbose = on;
    applyRules(r);
}

void setTraceEnabled(bool on) {
    Rules& r = rules();
    std::lock_guard lock(r.mutex);
    r.trace = on;
    applyRules(r);
}

void captureQtMessages() {
    qInstallMessageHandler(qtMessage);
}

// Closing is enough to switch: the next line opens the new path, and an empty one brings back the
// default.
void setFilePath(const QString& path) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.file.close();
    s.path = path;
}

// Empty until a path is set or the first line has chosen the default.
QString filePath() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.path;
}

void setRotation(qint64 maxBytes, int kept) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // At least 1, so an empty file never counts as full; kept = 0 deletes a full file instead of
    // renaming it.
    s.maxBytes = std::max<qint64>(maxBytes, 1);
    s.kept = std::max(kept, 0);
}

void setEchoToStderr(bool on) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.echo = on;
}

int addSink(Sink sink) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Handles count up from 1 and are not reused, so removing an old one twice cannot hit a newer
    // sink.
    const int handle = s.nextSink++;
    s.sinks.emplace(handle, std::move(sink));
    return handle;
}

void removeSink(int handle) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.sinks.erase(handle);
}

} // namespace platform::log
