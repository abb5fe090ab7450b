// Service channel server on a Unix stream socket with Boost.Asio.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>

#include <boost/asio/write.hpp>

#include "platform/channel/ServiceChannelServer.h"
#include "platform/channel/ServiceFrame.h"
#include "platform/channel/UserAccess.h"

namespace platform {

using boost::asio::local::stream_protocol;

// Accepts peers on a Unix stream socket, checks them and passes their framed messages to the
// handler. listen() or adopt() starts accept(), which renews itself after each peer; onAccepted()
// registers a Connection under a new id and starts its reads. A connection has at most one read
// and one write pending, and a failure of either ends in dropConnection(). Its callbacks may run
// after close() or after the server is destroyed, so they test m_closed and m_alive before they
// touch m_server.
class ServiceChannelServer::Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(ServiceChannelServer& server, ConnectionId id, stream_protocol::socket socket)
        : m_server(server), m_id(id), m_socket(std::move(socket)), m_alive(server.m_alive)
    {
    }

    void read()
    {
        // The captured self keeps m_chunk alive until the read completes, even when the server has
        // let the connection go.
        m_socket.async_read_some(boost::asio::buffer(m_chunk),
                                 [self = shared_from_this()](const boost::system::error_code& error, size_t bytes) {
                                     self->onRead(error, bytes);
                                 });
    }

    void send(const std::string& body)
    {
        // A ServiceFrameReader at the other end would give up the stream on such a frame, so the
        // body is dropped without a report.
        if (body.size() > kServiceFrameMax) {
            return;
        }
        m_queue.push_back(encodeServiceFrame(body));
        // A size of 1 means no write is pending. With two sends in a row, the second finds size 2
        // and waits for writeNext() to reach it, so frames do not mix.
        if (m_queue.size() == 1) {
            writeNext();
        }
    }

    void close()
    {
        // A completion already queued can still arrive without an error, so closing the socket
        // alone would not stop it.
        m_closed = true;
        boost::system::error_code ignored;
        m_socket.close(ignored);
    }

private:
    void onRead(const boost::system::error_code& error, size_t bytes)
    {
        if (m_closed || m_alive.expired()) {
            return;
        }
        if (error) {
            m_server.dropConnection(m_id, error == boost::asio::error::eof ? "closed by peer" : error.message());
            return;
        }
        m_reader.append(m_chunk.data(), bytes);
        std::string body;
        while (true) {
            const ServiceFrameReader::Result result = m_reader.next(body);
            if (result == ServiceFrameReader::Result::NeedMore) {
                break;
            }
            if (result == ServiceFrameReader::Result::TooLarge) {
                m_server.dropConnection(m_id, "message larger than the channel allows");
                return;
            }
            m_server.m_handler.onMessage(m_id, body);
            // The handler may have closed this connection or the whole server.
            if (m_closed || m_alive.expired()) {
                return;
            }
        }
        read();
    }

    void writeNext()
    {
        // The write uses the string at the front of the queue in place. It is removed only on
        // completion, and push_back on a deque does not move it.
        boost::asio::async_write(m_socket, boost::asio::buffer(m_queue.front()),
                                 [self = shared_from_this()](const boost::system::error_code& error, size_t) {
                                     if (self->m_closed || self->m_alive.expired()) {
                                         return;
                                     }
                                     if (error) {
                                         self->m_server.dropConnection(self->m_id, error.message());
                                         return;
                                     }
                                     self->m_queue.pop_front();
                                     if (!self->m_queue.empty()) {
                                         self->writeNext();
                                     }
                                 });
    }

    // Dangles once the server is destroyed; use it only after m_alive shows that the server
    // exists.
    ServiceChannelServer& m_server;
    ConnectionId m_id;
    stream_protocol::socket m_socket;
    std::weak_ptr<ServiceChannelServer*> m_alive;
    ServiceFrameReader m_reader;
    std::array<char, 64 * 1024> m_chunk{};
    std::deque<std::string> m_queue;
    bool m_closed = false;
};

namespace {

// Whether a helper already answers on `path`; a socket nobody accepts on is stale.
bool someoneListens(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const bool live = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return live;
}

} // namespace

ServiceChannelServer::ServiceChannelServer(boost::asio::io_context& io, Handler& handler)
    : m_handler(handler), m_acceptor(io), m_acceptPauseTimer(io), m_alive(std::make_shared<ServiceChannelServer*>(this))
{
}

ServiceChannelServer::~ServiceChannelServer()
{
    close();
}

bool ServiceChannelServer::listen(const ServiceChannelSettings& settings, std::string& error)
{
    const std::string& path = settings.socketPath;
    if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path)) {
        error = "socket path is empty or too long";
        return false;
    }
    struct stat info {};
    // lstat does not follow a symbolic link, so a link at the path is refused like a plain file.
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            error = path + " exists and is not a socket";
            return false;
        }
        if (someoneListens(path)) {
            error = "another helper listens on " + path;
            return false;
        }
        ::unlink(path.c_str());
    }
    m_group = groupIdByName(settings.groupName);
    m_users = settings.users;
    boost::system::error_code failure;
    m_acceptor.open(stream_protocol(), failure);
    if (!failure) {
        m_acceptor.bind(stream_protocol::endpoint(path), failure);
    }
    if (!failure) {
        // Set as soon as bind has created the file, so that close() removes it on a later failure
        // and leaves the path alone on an earlier one.
        m_boundPath = path;
        // Owner, mode and ACL are set before the socket listens: until then connects are refused,
        // so no peer gets in under the permissions bind gave.
        if (!setOwnerGroupAndMode(path, m_group, settings.socketMode)) {
            error = std::string("cannot set the socket's owner and mode: ") + std::strerror(errno);
            close();
            return false;
        }
        // Comes after the mode, because grantUsers() builds its entries from the mode it finds. 06
        // is read and write; connecting needs write.
        if (!settings.users.empty() && !grantUsers(path, settings.users, 06)) {
            error = std::string("cannot give the recorded users access to the socket: ") + std::strerror(errno);
            close();
            return false;
        }
        m_acceptor.listen(boost::asio::socket_base::max_listen_connections, failure);
    }
    if (failure) {
        error = "cannot listen on " + path + ": " + failure.message();
        close();
        return false;
    }
    accept();
    return true;
}

bool ServiceChannelServer::adopt(int listeningFd, const ServiceChannelSettings& settings, std::string& error)
{
    m_group = groupIdByName(settings.groupName);
    m_users = settings.users;
    boost::system::error_code failure;
    // m_boundPath is not set here, so close() does not remove the manager's socket file.
    m_acceptor.assign(stream_protocol(), listeningFd, failure);
    if (failure) {
        error = "cannot take over the listening socket: " + failure.message();
        return false;
    }
    accept();
    return true;
}

void ServiceChannelServer::accept()
{
    m_acceptor.async_accept([alive = std::weak_ptr<ServiceChannelServer*>(m_alive)](
                                const boost::system::error_code& error, stream_protocol::socket socket) {
        auto self = alive.lock();
        // close() cancels the pending accept, which arrives here as operation_aborted and must not
        // start a pause.
        if (!self || error == boost::asio::error::operation_aborted) {
            return;
        }
        ServiceChannelServer* server = *self;
        if (error) {
            server->acceptFailed(error);
            return;
        }
        server->m_acceptPause.reset();
        server->onAccepted(std::move(socket));
        if (server->m_acceptor.is_open()) {
            server->accept();
        }
    });
}

void ServiceChannelServer::acceptFailed(const boost::system::error_code& error)
{
    if (!m_acceptor.is_open()) {
        return;
    }
    const AcceptPause::Duration pause = m_acceptPause.failed();
    m_handler.onAcceptFailed(error.message(), std::chrono::duration_cast<std::chrono::milliseconds>(pause));
    if (!m_acceptor.is_open()) {
        return; // the handler closed the server
    }
    // Rounded up so that the timer does not fire before the pause is over; the handler's figure is
    // cut to whole milliseconds.
    m_acceptPauseTimer.expires_after(std::chrono::ceil<std::chrono::steady_clock::duration>(pause));
    m_acceptPauseTimer.async_wait(
        [alive = std::weak_ptr<ServiceChannelServer*>(m_alive)](const boost::system::error_code& waited) {
            auto self = alive.lock();
            if (!self || waited || !(*self)->m_acceptor.is_open()) {
                return;
            }
            (*self)->accept();
        });
}

void ServiceChannelServer::onAccepted(stream_protocol::socket socket)
{
    const std::optional<PeerIdentity> peer = streamPeerIdentity(socket.native_handle());
    if (!peer || !peerAllowed(*peer, m_group, m_users)) {
        boost::system::error_code ignored;
        socket.close(ignored);
        m_handler.onRefused(peer);
        return;
    }
    // Ids are not reused, so a late send() for a peer that has gone finds nothing instead of
    // another peer.
    const ConnectionId id = m_nextId++;
    auto connection = std::make_shared<Connection>(*this, id, std::move(socket));
    // Registered before onConnected(), so the handler can already send() to the id. If it closes
    // the server there, the map is empty and no read starts.
    m_connections.emplace(id, connection);
    m_handler.onConnected(id, *peer);
    if (m_connections.count(id) != 0) {
        connection->read();
    }
}

void ServiceChannelServer::send(ConnectionId id, const std::string& body)
{
    auto it = m_connections.find(id);
    if (it != m_connections.end()) {
        it->second->send(body);
    }
}

void ServiceChannelServer::dropConnection(ConnectionId id, const std::string& reason)
{
    auto it = m_connections.find(id);
    if (it == m_connections.end()) {
        return;
    }
    // Taken out of the map before the handler is told, so a send() from onDisconnected() finds no
    // entry and is dropped. The local pointer keeps the connection usable for close() after the
    // erase.
    auto connection = std::move(it->second);
    m_connections.erase(it);
    connection->close();
    m_handler.onDisconnected(id, reason);
}

void ServiceChannelServer::close()
{
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
    m_acceptPauseTimer.cancel();
    m_acceptPause.reset();
    // Pending callbacks still hold their connections after the map is cleared; m_closed makes them
    // return without calling the handler.
    for (auto& [id, connection] : m_connections) {
        connection->close();
    }
    m_connections.clear();
    if (!m_boundPath.empty()) {
        ::unlink(m_boundPath.c_str());
        m_boundPath.clear();
    }
}

} // namespace platform
