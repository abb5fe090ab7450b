// See OpenGate.h.
#include "OpenGate.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

namespace {
// Reads errno, so call it straight after the failing call, before another library call can
// overwrite the value.
QString openGateError(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}
} // namespace

OpenGate::OpenGate(const QString& path)
{
    // Permission events need a content-class group; the default notification class cannot hold an
    // opening back.
    m_fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        m_error = openGateError("fanotify_init");
        return;
    }
    if (::fanotify_mark(m_fd, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, QFile::encodeName(path).constData()) != 0) {
        m_error = openGateError("fanotify_mark");
        release();
    }
}

OpenGate::~OpenGate()
{
    release();
}

void OpenGate::release()
{
    // Closing the group lets every opening still waiting go on and ends the watch.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// Works once: each path past the first check releases the group, so a second call returns false at
// once.
bool OpenGate::holdFirstOpen(int timeoutMs, const std::function<void()>& atOpen)
{
    if (m_fd < 0) {
        return false;
    }
    pollfd ready{m_fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, timeoutMs);
    if (polled <= 0) {
        m_error = polled == 0 ? QStringLiteral("nobody opened the file in time") : openGateError("poll");
        release();
        return false;
    }
    alignas(fanotify_event_metadata) char buffer[4096];
    const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
    if (length < static_cast<ssize_t>(sizeof(fanotify_event_metadata))) {
        m_error = openGateError("read");
        release();
        return false;
    }
    // The opener stays blocked because its answer is written only after this returns. atOpen must
    // not open the watched file itself: that opening would wait for an answer only this thread
    // gives.
    atOpen();
    // Every event read is answered, the first (held above) and any that came with it.
    auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
    for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
        // A negative descriptor marks an event without a file, such as a queue overflow; the
        // others bring an open descriptor that is ours to close.
        if (event->fd >= 0) {
            const fanotify_response allow{event->fd, FAN_ALLOW};
            if (::write(m_fd, &allow, sizeof allow) != static_cast<ssize_t>(sizeof allow)) {
                m_error = openGateError("write");
            }
            ::close(event->fd);
        }
    }
    release();
    return m_error.isEmpty();
}
