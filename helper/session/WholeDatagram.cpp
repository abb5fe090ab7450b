#include "session/WholeDatagram.h"

#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "client/BufferManager.h"
#include "common/Singleton.h"

namespace kvproxy {

namespace {

using udp = boost::asio::ip::udp;

// The next datagram's payload size, without taking it: MSG_PEEK with MSG_TRUNC answers its true
// length (0 for a zero-length one), and fails with EAGAIN when none waits. (FIONREAD answers 0
// both for an empty queue and for an empty datagram: a datagram arriving between that answer and
// the read would be taken into no room and lost.) -1 with errno set on a failure.
long nextDatagramSize(int fd)
{
    char none = 0;
    return static_cast<long>(::recv(fd, &none, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT));
}

bool nothingWaits(int failure)
{
    return failure == EAGAIN || failure == EWOULDBLOCK || failure == EINTR;
}

void waitAndRead(const std::shared_ptr<udp::socket>& socket, BufferPtr buffer,
                 const std::shared_ptr<udp::endpoint>& sender, WholeDatagramHandler handler)
{
    socket->async_wait(udp::socket::wait_read, [socket, buffer, sender, handler = std::move(handler)](
                                                   const boost::system::error_code& waited) mutable {
        if (waited) {
            handler(waited, buffer ? buffer : Singleton<BufferManager>::instance()->allocateFrame());
            return;
        }
        const int fd = socket->native_handle();
        const long size = nextDatagramSize(fd);
        const int sizeFailure = size < 0 ? errno : 0;
        const auto room = static_cast<size_t>(size < 0 ? 0 : size);
        if (!buffer || buffer->capacity() < BufferManager::kHeadroom + room) {
            // Made once the size is known: a flow waiting for its next datagram holds no room.
            buffer = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(room));
        } else {
            buffer->initHeadroom(BufferManager::kHeadroom);
        }
        if (size < 0) {
            if (nothingWaits(sizeFailure)) {
                // Another reader took it: wait for the next one.
                waitAndRead(socket, buffer, sender, std::move(handler));
                return;
            }
            handler(boost::system::error_code(sizeFailure, boost::system::system_category()), buffer);
            return;
        }
        udp::endpoint from;
        socklen_t fromLength = static_cast<socklen_t>(from.capacity());
        // MSG_TRUNC: the datagram's true length, so a cut one (it grew between the two calls,
        // which a queue of one socket does not do) is never taken for whole.
        const ssize_t n = sender
                              ? ::recvfrom(fd, buffer->data(), room, MSG_DONTWAIT | MSG_TRUNC, from.data(), &fromLength)
                              : ::recv(fd, buffer->data(), room, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0) {
            const int failure = errno;
            if (nothingWaits(failure)) {
                // Another reader took it, or the kernel dropped it: wait for the next one.
                waitAndRead(socket, buffer, sender, std::move(handler));
                return;
            }
            handler(boost::system::error_code(failure, boost::system::system_category()), buffer);
            return;
        }
        if (static_cast<size_t>(n) > room) {
            // Never whole: read again from the start (the datagram is gone, the next one waits).
            waitAndRead(socket, buffer, sender, std::move(handler));
            return;
        }
        if (sender) {
            from.resize(fromLength);
            *sender = from;
        }
        buffer->setSize(static_cast<size_t>(n));
        handler(boost::system::error_code(), buffer);
    });
}

} // namespace

void asyncReceiveWhole(const std::shared_ptr<udp::socket>& socket, const BufferPtr& buffer,
                       WholeDatagramHandler handler)
{
    waitAndRead(socket, buffer, nullptr, std::move(handler));
}

void asyncReceiveWholeFrom(const std::shared_ptr<udp::socket>& socket, const BufferPtr& buffer,
                           const std::shared_ptr<udp::endpoint>& sender, WholeDatagramHandler handler)
{
    waitAndRead(socket, buffer, sender, std::move(handler));
}

} // namespace kvproxy
