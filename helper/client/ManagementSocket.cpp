// Local management socket: control messages over a credential-checked Unix datagram socket.
#include "client/ManagementSocket.h"

#include <sys/socket.h>

#include <cerrno>

#include "common/FarloLog.h"

namespace kvproxy {

// Takes control messages from a checked Unix datagram socket, parses each one and passes it to the
// handler with a function that answers the sender. open() first drops any socket already held,
// then builds a new one whose datagram callback reaches this object through a weak pointer only. A
// successful open leaves the socket in m_socket, where onDatagram() finds the descriptor for the
// answer and close() releases it.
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
    CheckedDatagramSocket::Handlers handlers;
    // A stop request drops this object from inside the handler: the handler holds it until done.
    handlers.datagram = [weak = weak_from_this()](const uint8_t* data, size_t size,
                                                  const platform::DatagramSender& sender) {
        if (auto self = weak.lock()) {
            self->onDatagram(data, size, sender);
        }
    };
    handlers.refused = [](int uid) { KV_LOG_ERROR("management request from uid %d refused", uid); };
    handlers.readFailed = [](const std::string& reason) {
        KV_LOG_ERROR("management socket read failed:%s", reason.c_str());
    };
    auto socket = std::make_shared<CheckedDatagramSocket>(m_ioContext, std::move(handlers));
    if (!socket->open(path, groupName, error)) {
        return false;
    }
    // Kept only once the open succeeded: after a failure m_socket stays empty, because close() ran
    // first, and the error text is the caller's to report.
    m_socket = socket;
    KV_LOG_INFO("local management socket:%s", path.c_str());
    return true;
}

void ManagementSocket::close()
{
    if (m_socket) {
        m_socket->close();
        m_socket.reset();
    }
}

void ManagementSocket::onDatagram(const uint8_t* data, size_t size, const platform::DatagramSender& sender)
{
    std::optional<ControlMessage> message = parseControlMessage(data, size);
    if (!message) {
        KV_LOG_ERROR("control message of %u bytes is too short, dropped", static_cast<unsigned>(size));
        return;
    }
    // The reply holds the bare descriptor number and its own copy of the sender, not the socket
    // object, so it is meant to be called while the socket is open.
    const int fd = m_socket->nativeHandle();
    const ControlPipe::Reply reply = [fd, sender](const uint8_t* bytes, size_t length) {
        // A client that never bound its socket arrives with no path, just the family field or
        // less, so there is nowhere to send to.
        if (sender.length <= sizeof(sa_family_t)) {
            throw boost::system::system_error(boost::asio::error::address_family_not_supported,
                                              "requester has no address to answer to");
        }
        if (::sendto(fd, bytes, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sender.address),
                     sender.length) < 0) {
            throw boost::system::system_error(boost::system::error_code(errno, boost::system::system_category()));
        }
    };
    m_handler(*message, reply);
}

} // namespace kvproxy
