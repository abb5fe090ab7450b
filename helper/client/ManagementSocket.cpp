// Local management socket: credential-checked control messages over a Unix datagram socket.
#include "client/ManagementSocket.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/FarloLog.h"
#include "platform/channel/CredentialDatagram.h"

namespace kvproxy {

using boost::asio::local::datagram_protocol;

ManagementSocket::ManagementSocket(std::shared_ptr<boost::asio::io_context> ioContext, ControlPipe::Handler handler)
    : m_ioContext(std::move(ioContext)), m_handler(std::move(handler))
{
}

ManagementSocket::~ManagementSocket()
{
    close();
}

bool ManagementSocket::open(const std::string& path, const std::string& groupName, std::string& error)
{
    close();
    struct stat info {};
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
    m_path = path;
    if (!platform::setOwnerGroupAndMode(path, m_group, 0660) ||
        !platform::enablePassCredentials(socket->native_handle())) {
        error = std::string("cannot secure ") + path + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        m_path.clear();
        return false;
    }
    m_socket = socket;
    KV_LOG_INFO("local management socket:%s", path.c_str());
    wait();
    return true;
}

void ManagementSocket::close()
{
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

void ManagementSocket::wait()
{
    if (!m_socket) {
        return;
    }
    m_socket->async_wait(datagram_protocol::socket::wait_read,
                         [weak = weak_from_this(), socket = m_socket](const boost::system::error_code& error) {
                             auto self = weak.lock();
                             if (!self || error || self->m_socket != socket) {
                                 return;
                             }
                             self->onReadable();
                         });
}

void ManagementSocket::onReadable()
{
    std::vector<uint8_t> data(64 * 1024);
    std::optional<platform::PeerIdentity> peer;
    platform::DatagramSender sender;
    const ssize_t received =
        platform::receiveWithCredentials(m_socket->native_handle(), data.data(), data.size(), peer, sender);
    if (received < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            KV_LOG_ERROR("management socket read failed:%s", std::strerror(errno));
        }
        wait();
        return;
    }
    if (!peer || !platform::peerAllowed(*peer, m_group)) {
        KV_LOG_ERROR("management request from uid %d refused", peer ? static_cast<int>(peer->uid) : -1);
        wait();
        return;
    }
    std::optional<ControlMessage> message = parseControlMessage(data.data(), static_cast<size_t>(received));
    if (!message) {
        KV_LOG_ERROR("control message of %u bytes is too short, dropped", static_cast<unsigned>(received));
        wait();
        return;
    }
    const int fd = m_socket->native_handle();
    const ControlPipe::Reply reply = [fd, sender](const uint8_t* bytes, size_t size) {
        if (sender.length <= sizeof(sa_family_t)) {
            throw boost::system::system_error(boost::asio::error::address_family_not_supported,
                                              "requester has no address to answer to");
        }
        if (::sendto(fd, bytes, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sender.address), sender.length) <
            0) {
            throw boost::system::system_error(boost::system::error_code(errno, boost::system::system_category()));
        }
    };
    // Armed before the handler runs: a stop request closes the socket, which cancels the wait.
    wait();
    m_handler(*message, reply);
}

} // namespace kvproxy
