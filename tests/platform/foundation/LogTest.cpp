/*
 * Runs the logging macros and reads back what reached the log file, the test capture, stderr and
 * stdout. Path, verbosity, trace switch, echo and rotation belong to the whole process, so a test
 * that changes the path keeps the previous one and sets it again at its end. Small structs give
 * the macros a known function name to report, and logTestStream swaps a standard stream for a
 * temporary file while a callback runs.
 */
#include "platform/foundation/Log.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {
struct Widget {
    // Returns the line of the CVNLog call, taken as one less than the line of the return. Nothing
    // may come between the two statements, not even a comment, or the expected number is wrong.
    static int report() {
        CVNLog(QStringLiteral("hello %1").arg(42));
        return __LINE__ - 1;
    }
};
} // namespace

TEST(Log, LineFormNamesFunctionAndLineAndReachesTheFile) {
    vtest::LogCapture capture;
    const int line = Widget::report();
    const QStringList lines = capture.lines();
    ASSERT_EQ(lines.size(), 1);
    const QString expected = QStringLiteral("Widget::report line %1 $ hello 42").arg(line);
    EXPECT_EQ(lines[0], expected);
    // The line has to be readable in the file once CVNLog has returned. Only containment is
    // checked, because a file line begins with time, level and category.
    QFile file(platform::log::filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains(expected.toUtf8()));
}

TEST(Log, FunctionNamesWithoutReturnTypesAndArguments) {
    using platform::log::functionName;
    EXPECT_EQ(functionName("void CVNKVOManager::removeKvo(const Kvo&)"), QStringLiteral("CVNKVOManager::removeKvo"));
    EXPECT_EQ(functionName("static std::shared_ptr<A<B> > ns::C::make(int)"), QStringLiteral("ns::C::make"));
    EXPECT_EQ(functionName("int main(int, char**)"), QStringLiteral("main"));
}

TEST(Log, FileIsNeverOpenedThroughALink) {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("elsewhere"));
    const QString link = dir.filePath(QStringLiteral("vellora.log"));
    // The link dangles, since nothing made its target. Had the log created its file through the
    // link, the target would exist at the last check.
    ASSERT_TRUE(QFile::link(target, link));
    const QString previous = platform::log::filePath();
    platform::log::setFilePath(link);
    CVNLog(QStringLiteral("through a link?"));
    platform::log::setFilePath(previous);
    EXPECT_FALSE(QFileInfo::exists(target));
}

namespace {
// Everything the process writes to one of its standard streams while `run` runs.
QByteArray logTestStream(FILE* stream, const std::function<void()>& run) {
    QTemporaryFile into;
    if (!into.open())
        return "cannot capture";
    std::fflush(stream);
    const int fd = ::fileno(stream);
    // Redirecting the descriptor rather than the FILE also catches direct writes to it; the
    // duplicate keeps the real target to go back to.
    const int saved = ::dup(fd);
    ::dup2(into.handle(), fd);
    run();
    // Text still buffered must go out before the descriptor is switched back, or it would be
    // missing here and appear on the real stream.
    std::fflush(stream);
    ::dup2(saved, fd);
    ::close(saved);
    // The duplicated descriptor shares its file offset with the temporary file, so the position is
    // behind the captured text.
    into.seek(0);
    return into.readAll();
}

struct LogTestLevels {
    static void each() {
        CVNLogDebug(QStringLiteral("quiet detail"));
        CVNLog(QStringLiteral("an event"));
        CVNLogWarning(QStringLiteral("a failure"));
        CVNLogCritical(QStringLiteral("data at risk"));
        CVNTrace(QStringLiteral("the window moved"));
    }
};
} // namespace

// The terminal shows warnings and errors unless verbose asks for more; the trace goes to stdout and only when it
// is on; the file always has every line with a timestamp, its level and its category.
TEST(Log, LevelsChooseTheTerminalAndTheFileKeepsEveryLine) {
    QTemporaryDir dir;
    const QString previous = platform::log::filePath();
    platform::log::setEchoToStderr(true);
    // With both switches off, debug and info stay off stderr. Verbose adds those two but not the
    // trace, and trace alone changes stdout while stderr stays as in the first row.
    const struct {
        bool verbose;
        bool trace;
        QStringList onStderr;
        QStringList notOnStderr;
        bool traceOnStdout;
    } cases[] = {
        {false, false, {"warning: LogTestLevels::each", "$ a failure", "critical: ", "$ data at risk"},
         {"quiet detail", "an event", "the window moved"}, false},
        {true, false, {"$ quiet detail", "$ an event", "warning: ", "critical: "}, {"the window moved"}, false},
        {false, true, {"$ a failure", "$ data at risk"}, {"quiet detail", "an event", "the window moved"}, true},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(run);
        // A file per row keeps the lines of other rows out of the exact comparison below.
        const QString path = dir.filePath(QStringLiteral("run%1.log").arg(run++));
        platform::log::setFilePath(path);
        platform::log::setVerbose(c.verbose);
        platform::log::setTraceEnabled(c.trace);
        QByteArray err;
        // Nested so that both streams are caught during the same calls; the inner result leaves
        // through err.
        const QByteArray out = logTestStream(stdout, [&] { err = logTestStream(stderr, [] { LogTestLevels::each(); }); });
        for (const QString& text : c.onStderr)
            EXPECT_TRUE(err.contains(text.toUtf8())) << text.toStdString() << "\n" << err.toStdString();
        for (const QString& text : c.notOnStderr)
            EXPECT_FALSE(err.contains(text.toUtf8())) << text.toStdString() << "\n" << err.toStdString();
        EXPECT_EQ(out.contains("LogTestLevels::each line"), c.traceOnStdout) << out.toStdString();
        EXPECT_EQ(out.contains("the window moved"), c.traceOnStdout) << out.toStdString();

        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QStringList levels;
        // The zone is the first group of the pattern, so the level is group 2 and the category
        // group 3.
        const QRegularExpression form(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d) "
                                                     "(\\w+) (\\S+) LogTestLevels::each line \\d+ \\$ .+$"));
        for (const QString& line : lines) {
            const auto match = form.match(line);
            ASSERT_TRUE(match.hasMatch()) << line.toStdString();
            levels.append(match.captured(2) + QLatin1Char(' ') + match.captured(3));
        }
        // Debug and info are expected in the file even in rows that are not verbose; a missing,
        // extra or reordered line fails.
        QStringList expected = {"debug vellora", "info vellora", "warning vellora", "critical vellora"};
        if (c.trace)
            expected.append(QStringLiteral("trace vellora.trace"));
        EXPECT_EQ(levels, expected);
    }
    platform::log::setVerbose(false);
    platform::log::setTraceEnabled(true);
    platform::log::setEchoToStderr(qEnvironmentVariableIsSet("VELLORA_TEST_LOG"));
    platform::log::setFilePath(previous);
}

// An untraced run does not even build the trace's text.
TEST(Log, TraceOffBuildsNoMessage) {
    int built = 0;
    const auto message = [&] {
        ++built;
        return QStringLiteral("built");
    };
    vtest::LogCapture capture;
    platform::log::setTraceEnabled(false);
    // With the trace off the argument must not be evaluated, so built stays 0 here; the second
    // call brings both built and the captured lines to 1.
    CVNTrace(message());
    platform::log::setTraceEnabled(true);
    CVNTrace(message());
    EXPECT_EQ(built, 1);
    EXPECT_EQ(capture.lines().size(), 1);
}

// A full file becomes ".1", the older ones move up, the oldest past the count goes; together the kept files hold
// the newest lines, each whole and in order, none lost at a turn.
TEST(Log, RotationKeepsTheNewestLinesWhole) {
    QTemporaryDir dir;
    const QString previous = platform::log::filePath();
    const QString path = dir.filePath(QStringLiteral("vellora.log"));
    platform::log::setFilePath(path);
    // A limit of 600 bytes with two older files kept. The forty entries overflow it repeatedly, so
    // .1 and .2 exist and a .3 would be one too many.
    platform::log::setRotation(600, 2);
    for (int i = 0; i < 40; ++i)
        CVNLog(QStringLiteral("entry %1").arg(i, 3, 10, QLatin1Char('0')));
    EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral(".1")));
    EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral(".2")));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".3")));
    QStringList entries;
    // Oldest file first, so the joined entries should rise by exactly one from line to line, also
    // across file boundaries.
    for (const QString& name : {path + QStringLiteral(".2"), path + QStringLiteral(".1"), path}) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly))
            continue; // the newest file begins with the next line
        // A whole line may carry a file over the limit, hence the 200 bytes of slack.
        EXPECT_LT(file.size(), 600 + 200) << name.toStdString();
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const qsizetype at = line.indexOf(QStringLiteral("$ entry "));
            ASSERT_GE(at, 0) << line.toStdString();
            entries.append(line.mid(at + 8));
        }
    }
    ASSERT_GE(entries.size(), 4);
    EXPECT_EQ(entries.last(), QStringLiteral("039"));
    for (qsizetype i = 1; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].toInt(), entries[i - 1].toInt() + 1) << entries.join(QLatin1Char(' ')).toStdString();

    // A file already full at the start is turned before the first line.
    platform::log::setFilePath(path);
    QFile::remove(path + QStringLiteral(".1"));
    QFile::remove(path + QStringLiteral(".2"));
    {
        QFile full(path);
        ASSERT_TRUE(full.open(QIODevice::WriteOnly));
        // 701 bytes, past the limit of 600; finding the same size under .1 shows that the file was
        // moved aside uncut.
        full.write(QByteArray(700, 'x') + '\n');
    }
    platform::log::setFilePath(path);
    CVNLog(QStringLiteral("after the start"));
    QFile current(path);
    ASSERT_TRUE(current.open(QIODevice::ReadOnly));
    EXPECT_FALSE(current.readAll().contains("xxx"));
    EXPECT_EQ(QFileInfo(path + QStringLiteral(".1")).size(), 701);
    platform::log::setRotation(4 * 1024 * 1024, 3);
    platform::log::setFilePath(previous);
}
