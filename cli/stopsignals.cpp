/*
 * Passes signals from the handler to the event loop through a non-blocking pipe, one byte per
 * signal, and emits each with a running count. The pipe is global because a signal handler
 * receives no object.
 */
#include "cli/stopsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace cli {

namespace {

int g_pipe[2] = {-1, -1};
const int kSignals[] = {SIGINT, SIGTERM};

extern "C" void onSignal(int signo)
{
    // write() may change errno under the code the signal interrupted.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    // A full pipe drops the byte: enough signals are waiting already.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void setHandler(int signo, void (*handler)(int))
{
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(signo, &sa, nullptr);
}

} // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("sorvadel-cli: pipe");
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::readPipe);
    // Installed last, when the pipe is ready; if the pipe fails, the signals keep their previous
    // action.
    for (const int s : kSignals) setHandler(s, onSignal);
}

StopSignals::~StopSignals()
{
    // The default action returns before the pipe closes, so no handler writes to a closed
    // descriptor.
    for (const int s : kSignals) setHandler(s, SIG_DFL);
    for (int &fd : g_pipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void StopSignals::readPipe()
{
    unsigned char bytes[16];
    ssize_t n;
    while ((n = ::read(g_pipe[0], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < n; ++i) Q_EMIT received(int(bytes[i]), ++m_count);
}

void StopSignals::endAsSignalled(int signo)
{
    // Death by a signal does not flush the stdio buffers.
    std::fflush(stdout);
    std::fflush(stderr);
    setHandler(signo, SIG_DFL);
    ::raise(signo);
    std::_Exit(128 + signo);  // should the signal be blocked
}

} // namespace cli
