// One handed-over UDP flow: the datagrams of one sender port on the rpc UDP socket. Its first
// header fixes the mode: action 0 makes the flow header-once (later datagrams are bare payload,
// replies too; a DNS flow's first datagram is the header alone), any other action keeps a header
// on every datagram, each judged anew, and replies carry the reply header. The flow keeps one
// session per divert action; replies go back to the sender from the rpc socket. A session ends
// after its own idle span, well before the flow does (120 s): a datagram that finds no open
// session for its action opens a new one, in header-once mode to the destination of the flow's
// first header, which holds for the flow's life (a later header cannot be told from payload).
// Engine thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "rpc/RpcDatagramFlow.h"
#include "rpc/RpcHeader.h"

namespace kvproxy {

class FlowSession;

class RpcUdpProxy : public RpcProxyBase, public std::enable_shared_from_this<RpcUdpProxy> {
public:
    using Socket = boost::asio::ip::udp::socket;

    // Seconds of session clock without a datagram either way after which the flow goes.
    static constexpr uint64_t kIdleSeconds = 120;
    // Destination addresses whose divert action is remembered; the memory starts anew when full.
    static constexpr size_t kAddressCacheLimit = 4096;

    RpcUdpProxy(std::weak_ptr<RpcDatagramHost> host, std::shared_ptr<boost::asio::io_context> io,
                std::shared_ptr<Socket> socket, const boost::asio::ip::udp::endpoint& sender);
    ~RpcUdpProxy() override;

    // RpcProxyBase
    void onRecv(const BufferPtr& buffer) override;
    void release() override;
    bool checkTimeout(uint64_t now) override;

    // A reply for the sender (the send function of the flow's inputs).
    void sendToComponent(const BufferPtr& buffer);

    size_t sessionCount() const { return m_sessions.size(); }

private:
    void onHeaderedDatagram(const BufferPtr& buffer, const RpcHeader& header);
    // A bare datagram of a header-once flow without an open session: the first header opens one.
    void reopenHeaderOnce(const BufferPtr& buffer);
    void createSession(const BufferPtr& payload, const boost::asio::ip::udp::endpoint& destination, uint32_t gameId,
                       uint8_t isGame, bool upload);
    // The session of `action` while it is open; a closed one (cancelled, or expired and
    // lingering) leaves the table: no datagram would get through it any more.
    std::shared_ptr<FlowSession> openSession(const std::string& action);
    void cancelSessions();

    std::weak_ptr<RpcDatagramHost> m_host;
    std::shared_ptr<boost::asio::io_context> m_io;
    std::shared_ptr<Socket> m_socket;
    boost::asio::ip::udp::endpoint m_sender;
    uint64_t m_deadline;
    bool m_headerOnce = false;
    // The first header of a header-once flow: where every session of the flow goes.
    std::optional<RpcHeader> m_onceHeader;
    std::string m_currentAction;
    std::map<std::string, std::shared_ptr<FlowSession>> m_sessions;
    std::map<uint32_t, std::string> m_addressCache;
};

// One handed-over ICMP flow: every datagram is a header and an ICMP message; the header of the
// datagram that opens the session names its destination, later ones are skipped unread. One
// session at a time; an echo that finds it closed (its idle span ran out) opens the next one.
// Replies carry the session's destination in their header.
class RpcIcmpProxy : public RpcProxyBase, public std::enable_shared_from_this<RpcIcmpProxy> {
public:
    using Socket = boost::asio::ip::udp::socket;

    static constexpr uint64_t kIdleSeconds = 120;

    RpcIcmpProxy(std::weak_ptr<RpcDatagramHost> host, std::shared_ptr<boost::asio::io_context> io,
                 std::shared_ptr<Socket> socket, const boost::asio::ip::udp::endpoint& sender);
    ~RpcIcmpProxy() override;

    // RpcProxyBase
    void onRecv(const BufferPtr& buffer) override;
    void release() override;
    bool checkTimeout(uint64_t now) override;

    void sendToComponent(const BufferPtr& buffer);

    bool hasSession() const { return m_session != nullptr; }

private:
    void createSession(const BufferPtr& buffer);

    std::weak_ptr<RpcDatagramHost> m_host;
    std::shared_ptr<boost::asio::io_context> m_io;
    std::shared_ptr<Socket> m_socket;
    boost::asio::ip::udp::endpoint m_sender;
    uint64_t m_deadline;
    std::shared_ptr<FlowSession> m_session;
};

// Sends one datagram to the sender from the rpc socket; false (logged with `what`) when it
// could not go whole.
bool sendDatagramTo(boost::asio::ip::udp::socket& socket, const boost::asio::ip::udp::endpoint& to,
                    const BufferPtr& buffer, const char* what);

} // namespace kvproxy
