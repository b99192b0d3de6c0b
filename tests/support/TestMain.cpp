#include "support/AllocationCounter.h"

#include "platform/foundation/Log.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <new>

#ifdef VELLORA_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

// ----- allocation counting

namespace {
thread_local bool t_counting = false;
thread_local size_t t_count = 0;
} // namespace

void* operator new(size_t size) {
    if (t_counting)
        ++t_count;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    if (t_counting)
        ++t_count;
    return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace vtest {
AllocationCounter::AllocationCounter() : m_start(t_count), m_wasCounting(t_counting) { t_counting = true; }
AllocationCounter::~AllocationCounter() { t_counting = m_wasCounting; }
size_t AllocationCounter::count() const { return t_count - m_start; }

void beginCountingAllocations() {
    t_count = 0;
    t_counting = true;
}
size_t endCountingAllocations() {
    t_counting = false;
    return t_count;
}
} // namespace vtest

// ----- main

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Each test process gets folders of its own, away from the user's data and from parallel tests.
    QTemporaryDir home;
    for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(var, home.filePath(QString::fromLatin1(var)).toUtf8());
    qputenv("VELLORA_TEST_HOME", home.path().toUtf8());
    QCoreApplication::setApplicationName(QStringLiteral("Vellora"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vellora"));
    platform::log::setFilePath(home.filePath(QStringLiteral("test.log")));
    platform::log::setEchoToStderr(qEnvironmentVariableIsSet("VELLORA_TEST_LOG"));

    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
