#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <gtest/gtest.h>
#include <signal.h>

namespace {

QProcess* startVellora() {
    auto* process = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString home = env.value(QStringLiteral("VELLORA_TEST_HOME"));
    if (!home.isEmpty())
        env.insert(QStringLiteral("HOME"), home);
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(QStringLiteral(VELLORA_BINARY), {});
    return process;
}

} // namespace

TEST(ApplicationLaunch, RunsUntilSignalledAndExitsCleanly) {
    for (int signo : {SIGTERM, SIGINT}) {
        std::unique_ptr<QProcess> process(startVellora());
        ASSERT_TRUE(process->waitForStarted(10000));
        // Still running after a few seconds: it got through start-up and sits in its event loop.
        EXPECT_FALSE(process->waitForFinished(3000));
        ASSERT_EQ(process->state(), QProcess::Running);
        ::kill(pid_t(process->processId()), signo);
        ASSERT_TRUE(process->waitForFinished(20000));
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0) << "signal " << signo;
    }
}
