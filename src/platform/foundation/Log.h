#pragma once

#include <QLoggingCategory>
#include <QString>
#include <functional>

// Vellora's log. Every line names its function and source line ("<function> line <line> $ <message>"), carries a
// level and the category of the folder it comes from ("vellora.audio", "vellora.ui.library", … set for each target
// by the build), and goes to the log file with a timestamp. The terminal shows warnings and critical lines only,
// unless --verbose or QT_LOGGING_RULES ("vellora.store.debug=true", "vellora*=true") asks for more.
//
//   CVNLogDebug    start-up chatter, state narration: what only someone looking into a problem wants
//   CVNLog         an event worth keeping in the file (info)
//   CVNLogWarning  a real failure the user may meet: a file that cannot be read, a device that refused
//   CVNLogCritical data at risk
//   CVNTrace       what a program driving the window reads to follow it ("… became key", "… shown at X,Y",
//                  "Playback started at …"): off unless the category "vellora.trace" is switched on, and then
//                  written to stdout as a stream of its own. Its message is not even built when it is off.
//
// No line is logged from a real-time thread: those hand what they have to tell to the main thread.
namespace platform::log {

// The category of a name, made once and kept for the process (lines may be logged from static destructors).
const QLoggingCategory& category(const char* name);
const QLoggingCategory& traceCategory();

// Writes "<function> line <line> $ <message>" at the level to the file, to the sinks, and to stderr where the
// level or the category's rules ask for it.
void write(const QLoggingCategory& category, QtMsgType level, const char* prettyFunction, int line,
           const QString& message);
// The media-library form: "<function> <message>".
void system(const QLoggingCategory& category, QtMsgType level, const char* prettyFunction, const QString& message);
// Untagged callers: category "vellora", info.
void write(const char* prettyFunction, int line, const QString& message);
void system(const char* prettyFunction, const QString& message);
// A trace line (see CVNTrace); the caller has checked that the trace is on.
void trace(const char* prettyFunction, int line, const QString& message);

// The filter rules of the process, beneath QT_LOGGING_RULES: verbose shows every category's debug and info lines
// on stderr (the trace stays off), the trace switches the trace channel on. Qt's rules are set on first use.
void setVerbose(bool on);
void setTraceEnabled(bool on);
// Routes Qt's own messages (qWarning, qDebug, …) through the log: into the file, and to stderr as Qt would.
void captureQtMessages();

// The log file; by default "vellora.log" in the application's state folder, opened on first use.
void setFilePath(const QString& path);
QString filePath();
// When the file has grown past maxBytes it becomes "<file>.1" (the older ones "<file>.2" … up to kept) and a new
// file begins. 4 MiB and 3 by default.
void setRotation(qint64 maxBytes, int kept);
// The terminal: stderr's lines and the trace on stdout; on by default.
void setEchoToStderr(bool on);

// Extra receivers of finished lines (without timestamp or level; tests, the crash reporter). Returns a handle
// for removeSink.
using Sink = std::function<void(const QString& line)>;
int addSink(Sink sink);
void removeSink(int handle);

// "Class::method" out of a compiler's pretty function text.
QString functionName(const char* prettyFunction);

} // namespace platform::log

// The category of the target being compiled (a compile definition of each library); one object per name.
#ifndef VELLORA_LOG_CATEGORY
#define VELLORA_LOG_CATEGORY "vellora"
#endif
namespace {
[[maybe_unused]] inline const QLoggingCategory& cvnLogCategory() {
    static const QLoggingCategory& category = ::platform::log::category(VELLORA_LOG_CATEGORY);
    return category;
}
} // namespace

#define CVNLogAt(level, message)                                                                                     \
    ::platform::log::write(cvnLogCategory(), (level), __PRETTY_FUNCTION__, __LINE__, (message))
#define CVNLogDebug(message) CVNLogAt(QtDebugMsg, (message))
#define CVNLog(message) CVNLogAt(QtInfoMsg, (message))
#define CVNLogWarning(message) CVNLogAt(QtWarningMsg, (message))
#define CVNLogCritical(message) CVNLogAt(QtCriticalMsg, (message))
#define CVNSystemLogAt(level, message)                                                                               \
    ::platform::log::system(cvnLogCategory(), (level), __PRETTY_FUNCTION__, (message))
#define CVNSystemLog(message) CVNSystemLogAt(QtInfoMsg, (message))
#define CVNSystemLogDebug(message) CVNSystemLogAt(QtDebugMsg, (message))
#define CVNSystemLogWarning(message) CVNSystemLogAt(QtWarningMsg, (message))
#define CVNTrace(message)                                                                                            \
    do {                                                                                                             \
        if (::platform::log::traceCategory().isDebugEnabled())                                                     \
            ::platform::log::trace(__PRETTY_FUNCTION__, __LINE__, (message));                                        \
    } while (false)
