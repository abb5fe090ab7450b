// Credential-checked Unix datagram socket: bind and secure the path, read each datagram with its
// sender's credentials, hand on only what root or the group sent.
#include "common/CheckedDatagramSocket.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kvproxy {

using boost::asio::local::datagram_protocol;

// Receives datagrams on a Unix socket path and passes on those whose sender's credentials are
// accepted. Opening binds and secures the path, then starts a cycle in which a wait for
// readability leads to one read, and the next wait is armed before the result is handled. A failed
// wait resumes through a timer instead. Pending callbacks hold the object weakly and compare their
// socket with the current one, so closing or reopening makes old callbacks do nothing. The object
// must be owned by a shared_ptr, or those callbacks find no owner.
CheckedDatagramSocket::CheckedDatagramSocket(std::shared_ptr<boost::asio::io_context> ioContext, Handlers handlers)
    : m_ioContext(std::move(ioContext)), m_handlers(std::move(handlers))
{
}

CheckedDatagramSocket::~CheckedDatagramSocket()
{
    close();
}

bool CheckedDatagramSocket::open(const std::string& path, const std::string& groupName, std::string& error)
{
    close();
    struct stat info {};
    // lstat judges a symbolic link itself, so a link at this path is refused rather than followed.
    // A socket file left from an earlier run is removed because bind fails on an existing path.
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            error = path + " exists and is not a socket";
            return false;
        }
        ::unlink(path.c_str());
    }
    m_group = platform::groupIdByName(groupName);
    auto socket = std::make_shared<datagram_protocol::socket>(*m_ioContext);
    boost::system::error_code failure;
    socket->open(datagram_protocol(), failure);
    if (!failure) {
        socket->bind(datagram_protocol::endpoint(path), failure);
    }
    if (failure) {
        error = "cannot bind " + path + ": " + failure.message();
        return false;
    }
    // Set only after bind has succeeded, so close never unlinks a file this object did not create.
    m_path = path;
    if (!platform::setOwnerGroupAndMode(path, m_group, 0660) ||
        !platform::enablePassCredentials(socket->native_handle())) {
        // errno is read before the unlink, which can overwrite it.
        error = std::string("cannot secure ") + path + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        m_path.clear();
        return false;
    }
    m_socket = socket;
    wait();
    return true;
}

void CheckedDatagramSocket::close()
{
    if (m_retryTimer) {
        m_retryTimer->cancel();
        m_retryTimer.reset();
    }
    // Cancelling ends a pending wait with operation_aborted. A completion already queued as a
    // success is caught by the reset, because its socket no longer equals m_socket.
    if (m_socket) {
        boost::system::error_code ignored;
        m_socket->cancel(ignored);
        m_socket->close(ignored);
        m_socket.reset();
    }
    if (!m_path.empty()) {
        ::unlink(m_path.c_str());
        m_path.clear();
    }
}

void CheckedDatagramSocket::wait()
{
    if (!m_socket) {
        return;
    }
    // The captured shared_ptr keeps the old socket alive, so a newer one cannot get the same
    // address and pass the comparison by accident.
    m_socket->async_wait(datagram_protocol::socket::wait_read,
                         [weak = weak_from_this(), socket = m_socket](const boost::system::error_code& error) {
                             // Holding self also keeps the object alive while a handler runs, even
                             // if that handler drops the last outside owner.
                             auto self = weak.lock();
                             if (!self || error == boost::asio::error::operation_aborted || self->m_socket != socket) {
                                 return; // closed, or replaced by a newer open
                             }
                             if (error) {
                                 self->onWaitFailed(error);
                                 return;
                             }
                             self->onReadable();
                         });
}

void CheckedDatagramSocket::onWaitFailed(const boost::system::error_code& error)
{
    if (m_handlers.readFailed) {
        m_handlers.readFailed("wait failed: " + error.message());
    }
    // Reading goes on after a pause: a failure that stays would otherwise spin the loop.
    m_retryTimer = std::make_shared<boost::asio::steady_timer>(*m_ioContext, kWaitRetry);
    // The socket is compared here too: a timer that expired just before close may still report
    // success.
    m_retryTimer->async_wait([weak = weak_from_this(), socket = m_socket](const boost::system::error_code& ended) {
        auto self = weak.lock();
        if (!ended && self && self->m_socket == socket) {
            self->wait();
        }
    });
}

void CheckedDatagramSocket::onReadable()
{
    std::vector<uint8_t> data(64 * 1024);
    std::optional<platform::PeerIdentity> peer;
    platform::DatagramSender sender;
    const ssize_t received =
        platform::receiveWithCredentials(m_socket->native_handle(), data.data(), data.size(), peer, sender);
    const int readError = errno; // before anything else can change it
    // Armed before any handler runs: a handler that closes the socket cancels the wait.
    wait();
    // EAGAIN, EWOULDBLOCK and EINTR mean that no datagram was taken this time; the wait armed
    // above tries again without a report.
    if (received < 0) {
        if (readError != EAGAIN && readError != EWOULDBLOCK && readError != EINTR && m_handlers.readFailed) {
            m_handlers.readFailed(std::strerror(readError));
        }
        return;
    }
    // A datagram without credentials is refused like one from a disallowed sender, and is reported
    // with uid -1.
    if (!peer || !platform::peerAllowed(*peer, m_group)) {
        if (m_handlers.refused) {
            m_handlers.refused(peer ? static_cast<int>(peer->uid) : -1);
        }
        return;
    }
    // The bytes live in this call's local buffer, so the handler must copy what it wants to keep.
    if (m_handlers.datagram) {
        m_handlers.datagram(data.data(), static_cast<size_t>(received), sender);
    }
}

} // namespace kvproxy
