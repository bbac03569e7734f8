/*
 * Carries termination signals from a signal handler to the event loop through a non-blocking pipe.
 * onSignal writes the signal number as one byte, the notifier wakes on the read end, and
 * onReadable drains the pipe, emitting received for each byte. The handler finds the pipe through
 * a file-wide atomic descriptor.
 */
#include "Platform/linux/TerminationSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int handled[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> writeEnd{-1};

void onSignal(int signal)
{
    // write may change errno under the interrupted code, so it is put back.
    const int saved = errno;
    const int fd = writeEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // Stored before the handlers are installed, so the first signal already finds the pipe.
    writeEnd.store(m_pipe[1]);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : handled)
        ::sigaction(signal, &action, nullptr);
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::onReadable);
}

TerminationSignals::~TerminationSignals()
{
    if (m_pipe[1] < 0)
        return;
    int expected = m_pipe[1];
    // Fails when a later instance has stored its own write end; the handlers then stay with that
    // one.
    if (writeEnd.compare_exchange_strong(expected, -1)) {
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        for (int signal : handled)
            ::sigaction(signal, &action, nullptr);
    }
    m_notifier.reset();
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void TerminationSignals::onReadable()
{
    unsigned char bytes[16];
    ssize_t n = 0;
    while ((n = ::read(m_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            Q_EMIT received(bytes[i]);
    }
}
