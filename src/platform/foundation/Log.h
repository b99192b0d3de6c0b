#pragma once

#include <QString>
#include <functional>

namespace platform::log {

// Writes "<function> line <line> $ <message>" to the log file and to stderr.
void write(const char* prettyFunction, int line, const QString& message);
// The media-library form: "<function> <message>".
void system(const char* prettyFunction, const QString& message);

// The log file; by default "vellora.log" in the application's state folder, opened on first use.
void setFilePath(const QString& path);
QString filePath();
// Stderr echo, on by default.
void setEchoToStderr(bool on);

// Extra receivers of finished lines (tests, the crash reporter). Returns a handle for removeSink.
using Sink = std::function<void(const QString& line)>;
int addSink(Sink sink);
void removeSink(int handle);

// "Class::method" out of a compiler's pretty function text.
QString functionName(const char* prettyFunction);

} // namespace platform::log

#define CVNLog(message) ::platform::log::write(__PRETTY_FUNCTION__, __LINE__, (message))
#define CVNSystemLog(message) ::platform::log::system(__PRETTY_FUNCTION__, (message))
