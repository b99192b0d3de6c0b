/*
 * Passes a signal from its handler to the event loop through a pipe, where ordinary code may run.
 * The pipe is shared by the process and made once, before the handlers that write to it are
 * installed.
 */
#include "app/QuitOnSignal.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int g_pipe[2] = {-1, -1};

void onSignal(int signo) {
    const char c = char(signo);
    // write() is allowed in a signal handler. The pipe does not block, and a byte lost to a full
    // pipe does no harm because earlier ones already wake the loop.
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &c, 1);
}
} // namespace

QuitOnSignal::QuitOnSignal(QObject* parent) : QObject(parent) {
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitOnSignal::handle);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

QuitOnSignal::~QuitOnSignal() {
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
}

void QuitOnSignal::handle() {
    char buffer[16];
    // Emptied first, so signals that arrived together cause one quit.
    while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
    }
    if (m_quit)
        m_quit();
    else
        QCoreApplication::quit();
}
