#include "platform/foundation/Log.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
struct Widget {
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
    ASSERT_TRUE(QFile::link(target, link));
    const QString previous = platform::log::filePath();
    platform::log::setFilePath(link);
    CVNLog(QStringLiteral("through a link?"));
    platform::log::setFilePath(previous);
    EXPECT_FALSE(QFileInfo::exists(target));
}
