#include "session/WholeDatagram.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "client/BufferManager.h"
#include "common/Singleton.h"

namespace kvproxy {

namespace {

using udp = boost::asio::ip::udp;

// The next datagram's payload size (Linux answers FIONREAD on a UDP socket with the size of the
// first queued datagram, 0 for a zero-length one); -1 with errno set on a failure.
long nextDatagramSize(int fd)
{
    int pending = 0;
    if (::ioctl(fd, FIONREAD, &pending) != 0) {
        return -1;
    }
    return pending;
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
            if (failure == EAGAIN || failure == EWOULDBLOCK || failure == EINTR) {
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
