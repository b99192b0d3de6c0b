#include "support/AllocationCounter.h"

#include "platform/foundation/Log.h"

#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <clocale>
#include <cstdio>
#include <gtest/gtest.h>

#ifdef VELLORA_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

namespace vtest {
void prepareRealTimeChecks();
}

// ----- main

int main(int argc, char** argv) {
    vtest::prepareRealTimeChecks();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Each test process gets folders of its own, away from the user's data and from parallel tests.
    QTemporaryDir home;
    for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(var, home.filePath(QString::fromLatin1(var)).toUtf8());
    qputenv("VELLORA_TEST_HOME", home.path().toUtf8());
    QCoreApplication::setApplicationName(QStringLiteral("Vellora"));
    platform::log::setFilePath(home.filePath(QStringLiteral("test.log")));
    platform::log::setEchoToStderr(qEnvironmentVariableIsSet("VELLORA_TEST_LOG"));
    // Tests read what the window tells a driver, as the scenarios do.
    platform::log::setTraceEnabled(true);

    TestApplication app(argc, argv);
    // As the application does: stored numbers in the C form. And the tests hold under any user's locale: a test of
    // locale-dependent text sets the locale it means.
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
    // A second run of a program under a comma-decimal locale (VELLORA_TEST_LOCALE=de_DE.UTF-8): the C library's
    // numbers too, so that a reader that follows it shows.
    if (const QByteArray name = qgetenv("VELLORA_TEST_LOCALE"); !name.isEmpty()) {
        if (!std::setlocale(LC_ALL, name.constData())) {
            std::fprintf(stderr, "The locale %s is not installed\n", name.constData());
            return 1;
        }
        QLocale::setDefault(QLocale(QString::fromLatin1(name.left(name.indexOf('.')))));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
