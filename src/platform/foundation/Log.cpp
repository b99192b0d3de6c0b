#include "platform/foundation/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <unistd.h>

namespace platform::log {
namespace {

struct State {
    std::mutex mutex;
    QString path;
    QFile file;
    bool echo = true;
    int nextSink = 1;
    std::map<int, Sink> sinks;
};

State& state() {
    static State* s = new State; // outlives static destructors that still log
    return *s;
}

// The state folder ($XDG_STATE_HOME, else ~/.local/state) is where a log belongs: kept across runs, but neither
// the user's data nor a cache.
QString defaultFolder() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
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

void emitLine(const QString& line) {
    State& s = state();
    std::map<int, Sink> sinks;
    {
        std::lock_guard lock(s.mutex);
        if (!s.file.isOpen()) {
            if (s.path.isEmpty()) {
                const QString dir = defaultFolder();
                s.path = dir + QStringLiteral("/vellora.log");
            }
            QDir().mkpath(QFileInfo(s.path).absolutePath());
            // Never through a link: in a shared folder someone else could plant one at our file's name.
            const int fd = ::open(QFile::encodeName(s.path).constData(),
                                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0 && !s.file.open(fd, QIODevice::Append | QIODevice::Text, QFileDevice::AutoCloseHandle))
                ::close(fd);
        }
        const QByteArray bytes = line.toUtf8() + '\n';
        if (s.file.isOpen()) {
            s.file.write(bytes);
            s.file.flush();
        }
        if (s.echo)
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        sinks = s.sinks;
    }
    for (auto& [handle, sink] : sinks)
        sink(line);
}

} // namespace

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

void write(const char* prettyFunction, int line, const QString& message) {
    emitLine(QStringLiteral("%1 line %2 $ %3").arg(functionName(prettyFunction)).arg(line).arg(message));
}

void system(const char* prettyFunction, const QString& message) {
    emitLine(QStringLiteral("%1 %2").arg(functionName(prettyFunction), message));
}

void setFilePath(const QString& path) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.file.close();
    s.path = path;
}

QString filePath() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.path;
}

void setEchoToStderr(bool on) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.echo = on;
}

int addSink(Sink sink) {
    State& s = state();
    std::lock_guard lock(s.mutex);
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
