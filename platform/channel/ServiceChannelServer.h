// The helper's service channel, server side: a Unix stream socket on which the app calls the
// helper. Each message is one framed JSON text (ServiceFrame.h); this layer moves the texts and
// checks who connects, the helper decides what they mean. Every peer is checked when it
// connects: root, a member of the configured group or one of the listed users; anyone else is
// closed at once. A failed accept (out of descriptors, say) is reported and the server accepts
// again after a pause that grows while the failures last.
//
// Everything runs on the thread that runs the io_context given to the constructor: handler calls,
// and send() and close() must be called there too.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/channel/PeerCredentials.h"
#include "platform/socket/AcceptPause.h"

namespace platform {

struct ServiceChannelSettings {
    std::string socketPath = "/run/com.palvik.Quillmoor.helper.sock";
    // The group whose members may connect besides root; the socket file belongs to it.
    std::string groupName = "quillmoor";
    mode_t socketMode = 0660;
    // Users who may connect besides root and the group (those who installed the helper); a socket
    // that listen() binds gives them read and write access through its ACL.
    std::vector<uid_t> users;
};

class ServiceChannelServer {
public:
    using ConnectionId = uint64_t;

    class Handler {
    public:
        virtual ~Handler() = default;
        // An accepted and checked peer.
        virtual void onConnected(ConnectionId id, const PeerIdentity& peer) = 0;
        // One message body of that peer; answer with send(id, ...) now or later.
        virtual void onMessage(ConnectionId id, const std::string& body) = 0;
        // The peer has gone (closed, failed, or sent a frame beyond the limit); send() to it is
        // dropped from now on. Called once per connected peer.
        virtual void onDisconnected(ConnectionId id, const std::string& reason) = 0;
        // A peer that failed the check (or whose credentials could not be read) was closed.
        virtual void onRefused(const std::optional<PeerIdentity>& peer) = 0;
        // An accept failed (`reason`: the system's words, out of descriptors for instance); the
        // server accepts again after `pause` (platform/socket/AcceptPause), not at once.
        virtual void onAcceptFailed(const std::string& reason, std::chrono::milliseconds pause) = 0;
    };

    ServiceChannelServer(boost::asio::io_context& io, Handler& handler);
    ~ServiceChannelServer();
    ServiceChannelServer(const ServiceChannelServer&) = delete;
    ServiceChannelServer& operator=(const ServiceChannelServer&) = delete;

    // Binds the socket path itself: a stale socket left by an earlier run is removed, a live one
    // (another helper answers on it) is an error. Then owner root, the group and the mode.
    bool listen(const ServiceChannelSettings& settings, std::string& error);
    // Takes over a listening socket passed by the service manager (socket activation); the
    // manager owns the path and its permissions.
    bool adopt(int listeningFd, const ServiceChannelSettings& settings, std::string& error);

    void send(ConnectionId id, const std::string& body);
    // Stops accepting and closes every connection (no onDisconnected calls). A socket path that
    // listen() bound is removed.
    void close();

    size_t connectionCount() const { return m_connections.size(); }

private:
    class Connection;

    void accept();
    void acceptFailed(const boost::system::error_code& error);
    void onAccepted(boost::asio::local::stream_protocol::socket socket);
    void dropConnection(ConnectionId id, const std::string& reason);

    Handler& m_handler;
    std::optional<gid_t> m_group;
    std::vector<uid_t> m_users;
    boost::asio::local::stream_protocol::acceptor m_acceptor;
    AcceptPause m_acceptPause;
    boost::asio::steady_timer m_acceptPauseTimer;
    std::string m_boundPath;
    ConnectionId m_nextId = 1;
    std::map<ConnectionId, std::shared_ptr<Connection>> m_connections;
    // Pending handlers hold it weakly: once the server is gone they do nothing.
    std::shared_ptr<ServiceChannelServer*> m_alive;
};

} // namespace platform
