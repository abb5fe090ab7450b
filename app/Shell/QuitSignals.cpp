// See QuitSignals.h.
#include "QuitSignals.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

// Carries process signals from an interrupt context to a callback on the event loop. The socket
// pair's ends are file-wide, because a plain signal handler gets no object to work with. The
// constructor opens the pair and its notifier before it installs the handler; onReadable then
// drains the bytes, and the destructor resets the signals before it closes the pair.
Q_LOGGING_CATEGORY(lcQuitSignals, "corvane.quit")

namespace {
// The handler may touch nothing but this descriptor (async-signal-safe: write only).
int g_writeEnd = -1;
int g_readEnd = -1;

void onSignal(int number)
{
    // write may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(g_writeEnd, &byte, 1);
    errno = saved;
}
} // namespace

QuitSignals::QuitSignals(std::initializer_list<int> signalNumbers, std::function<void(int)> quit, QObject* parent)
    : QObject(parent), m_quit(std::move(quit)), m_signals(signalNumbers)
{
    int ends[2] = {-1, -1};
    if (g_writeEnd >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) {
        qCWarning(lcQuitSignals) << "end signals are not handled: no socket pair";
        // The empty list tells the destructor that this object owns neither handlers nor
        // descriptors.
        m_signals.clear();
        return;
    }
    g_writeEnd = ends[0];
    g_readEnd = ends[1];
    m_notifier = new QSocketNotifier(g_readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::onReadable);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : m_signals) {
        ::sigaction(number, &action, nullptr);
    }
    qCInfo(lcQuitSignals) << "end signals quit through the quit path from now on";
}

QuitSignals::~QuitSignals()
{
    if (m_signals.isEmpty()) {
        return;
    }
    // Reset first: a late signal would otherwise write to a closed or reused descriptor.
    for (const int number : m_signals) {
        ::signal(number, SIG_DFL);
    }
    delete m_notifier;
    ::close(g_writeEnd);
    ::close(g_readEnd);
    g_writeEnd = g_readEnd = -1;
}

void QuitSignals::onReadable()
{
    unsigned char byte = 0;
    // The non-blocking read fails once the pair is empty, which ends the loop without holding the
    // GUI thread.
    while (::read(g_readEnd, &byte, 1) == 1) {
        qCInfo(lcQuitSignals) << "signal" << byte << "received: quitting";
        if (m_quit) {
            m_quit(byte);
        }
    }
}
