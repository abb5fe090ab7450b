// The hand-over manager's endpoints: the TCP listener and its accept loop, the UDP socket and the
// classification of each datagram (Part of the hand-over protocol: a registered flow, a TCP bind
// request, or a new UDP or ICMP flow), the TCP set-up, and the once-a-second tick.
#include "rpc/RpcManager.h"

#include <exception>

#include <boost/asio/ip/address.hpp>

#include "client/BufferManager.h"
#include "client/IntermediaryBase.h"
#include "common/AsioTimer.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "divert/packetFilter.h"
#include "rpc/FlowDiverters.h"
#include "rpc/RpcHeader.h"
#include "rpc/RpcTcp.h"
#include "rpc/RpcUdpProxy.h"
#include "session/FlowSession.h"
#include "session/SessionClock.h"

namespace kvproxy {

namespace {

constexpr uint32_t kProtocolTcp = 6;
constexpr uint32_t kProtocolUdp = 17;

// Puts the port in the upper 16 bits and the protocol in the lower: port 50000 over TCP gives
// 50000 * 65536 + 6 = 3276800006. The cast comes before the shift because a port promoted to int
// would overflow from 32768 on.
uint32_t senderKey(uint16_t port, uint32_t protocol)
{
    return static_cast<uint32_t>(port) << 16 | protocol;
}

} // namespace

// The initialisers read m_ioContext and not io, which has been moved from by then, so m_ioContext
// has to be declared ahead of the members built on it. Nothing is opened here; that is left to
// initial.
RpcManager::RpcManager(std::shared_ptr<boost::asio::io_context> io, uint32_t gameId)
    : m_ioContext(std::move(io)), m_gameId(gameId),
      m_acceptor(std::make_shared<TrustedAcceptor>(*m_ioContext, "rpc", "rpc tcp")),
      m_tickTimer(std::make_shared<AsioTimer>(*m_ioContext)), m_filters(m_ioContext),
      m_httpFilterDiverter(std::make_shared<HttpFilterDiverter>())
{
}

// Closes the timer and the endpoints only; ending sessions and flows is the work of deinitial. A
// receive in progress holds a shared pointer to the manager, so this cannot run before that
// receive has completed.
RpcManager::~RpcManager()
{
    if (m_tickTimer) {
        m_tickTimer->halt();
    }
    m_acceptor->stop();
    boost::system::error_code ignored;
    if (m_udpSocket) {
        m_udpSocket->close(ignored);
    }
}

void RpcManager::recvFromTun(BufferPtr& /*buffer*/)
{
    KV_LOG_ERROR("rpc will not recv from tun");
}

uint16_t RpcManager::tcpPort() const
{
    return m_acceptor->port();
}

uint16_t RpcManager::udpPort() const
{
    boost::system::error_code error;
    // When the query fails, the error overload yields an empty endpoint, so the result is port 0,
    // the same as for a closed socket.
    return m_udpSocket && m_udpSocket->is_open() ? m_udpSocket->local_endpoint(error).port() : 0;
}

// ---- opening ---------------------------------------------------------------------------------

void RpcManager::initial()
{
    // Cleared before the endpoints open, because onReceive ends its loop while the flag is set.
    m_stopped = false;
    BufferPtr none;
    try {
        openEndpoints();
    } catch (const std::exception& error) {
        KV_LOG_ERROR("init rpc input failed, messgae:%s", error.what());
        // Neither endpoint stays open without the other.
        m_stopped = true;
        m_acceptor->stop();
        boost::system::error_code ignored;
        if (m_udpSocket) {
            m_udpSocket->close(ignored);
        }
        // The exception goes no further than this handler, so this message is how the failure is
        // reported besides the log.
        if (m_intermediary) {
            m_intermediary->onTunMessage(kRpcInputFailed, none, m_gameId);
        }
        return;
    }
    if (m_intermediary) {
        m_intermediary->onTunMessage(kRpcInputReady, none, m_gameId);
    }
}

void RpcManager::openEndpoints()
{
    // An address text that does not parse makes make_address throw; initial catches this and
    // undoes whatever was already opened.
    const ClientConfig& config = Singleton<ClientConfigure>::instance()->defaultConfig();
    const boost::asio::ip::address address = boost::asio::ip::make_address(config.m_rpcListenAddress);
    const boost::asio::ip::tcp::endpoint endpoint(address, config.m_rpcListenPort);
    m_acceptor->listen(endpoint, kListenBacklog);
    // The acceptor and the timer belong to the manager, so their callbacks hold it weakly; a
    // shared pointer stored there would keep the manager alive through its own members.
    std::weak_ptr<RpcManager> weak = weak_from_this();
    m_acceptor->start(m_peerCheck, [weak](const std::shared_ptr<boost::asio::ip::tcp::socket>& socket,
                                          const boost::asio::ip::tcp::endpoint& peer) {
        if (auto self = weak.lock()) {
            self->onConnection(socket, peer);
        }
    });

    m_udpSocket = std::make_shared<boost::asio::ip::udp::socket>(*m_ioContext);
    // Takes the port from the acceptor and not from the configuration, so that TCP and UDP answer
    // on the same number; listen must therefore have succeeded first.
    const boost::asio::ip::udp::endpoint udpEndpoint(address, m_acceptor->port());
    m_senderGate = openGuardedDatagramSocket(m_datagramGuard, "rpc", *m_udpSocket, udpEndpoint);
    m_takesDatagrams = true;
    // The first receive is posted after the sender gate is in place and m_takesDatagrams is set,
    // since onReceive consults both.
    startReceive();

    m_tickTimer->async_wait_times(AsioClock::duration(kTickTicks), [weak] {
        if (auto self = weak.lock()) {
            self->tick();
        }
    });
    KV_LOG_INFO("rpc input listen:%s:%d", address.to_string().c_str(), m_acceptor->port());
}

// ---- TCP -------------------------------------------------------------------------------------

void RpcManager::onConnection(const std::shared_ptr<boost::asio::ip::tcp::socket>& socket,
                              const boost::asio::ip::tcp::endpoint& peer)
{
    // The peer's port is the one a bind request names as its localPort, which is how an announced
    // connection finds the transport made for it in onTcpBind.
    const uint32_t key = senderKey(peer.port(), kProtocolTcp);
    try {
        auto pending = m_pendingTcp.find(key);
        if (pending != m_pendingTcp.end()) {
            // Announced by a bind request: no header.
            std::shared_ptr<RpcTcp> transport = pending->second;
            // The entry stays in m_pendingTcp here; tcpSetup looks it up by the same key and
            // removes it.
            transport->startRelay(socket);
        } else {
            auto transport = std::make_shared<RpcTcp>();
            std::weak_ptr<RpcManager> weak = weak_from_this();
            // Registered before start, because the set-up callback ends in tcpSetup, which refuses
            // a flow whose key is not in the table.
            m_pendingTcp[key] = transport;
            KV_LOG_DEBUG("recv new tcp data connect remote address:%s:%d, key:%u, socketType:%u",
                         peer.address().to_string().c_str(), peer.port(), key, kProtocolTcp);
            transport->start(socket, [weak](const boost::asio::ip::tcp::endpoint& destination, uint16_t sourcePort,
                                            uint32_t gameId, uint8_t isGame) {
                auto self = weak.lock();
                return self && self->tcpSetup(destination, sourcePort, gameId, isGame);
            });
        }
    } catch (const std::exception& failure) {
        // A peer gone before the connection was set up.
        KV_LOG_INFO("create rpc tcp input failed, message:%s", failure.what());
        // Removes an announced entry as well as a new one, so that a later connection from the
        // same port does not meet the transport that failed.
        m_pendingTcp.erase(key);
        boost::system::error_code ignored;
        socket->close(ignored);
    }
}

// Decides a TCP flow once its destination is known, from the header or from a bind request. False
// refuses the flow; true means it was accepted or that the decision waits for its first bytes.
bool RpcManager::tcpSetup(const boost::asio::ip::tcp::endpoint& destinationEndpoint, uint16_t sourcePort,
                          uint32_t gameId, uint8_t isGame)
{
    const uint32_t key = senderKey(sourcePort, kProtocolTcp);
    auto pending = m_pendingTcp.find(key);
    if (pending == m_pendingTcp.end()) {
        KV_LOG_ERROR("do not find intput transport, key:%u, port:%u", key, sourcePort);
        return false;
    }
    // A copy of the pointer, not a reference, since erasing the entry next could otherwise destroy
    // the transport still needed below.
    const std::shared_ptr<RpcTcp> transport = pending->second;
    // Erased before any check, so the port is free for a new connection whether this flow is
    // accepted or refused.
    m_pendingTcp.erase(pending);
    if (!destinationEndpoint.address().is_v4()) {
        KV_LOG_ERROR("rpc tcp destination %s is no IPv4 address", destinationEndpoint.address().to_string().c_str());
        return false;
    }
    auto destination = std::make_shared<EndPointAdapter>(destinationEndpoint.address().to_v4().to_uint(),
                                                         destinationEndpoint.port(), kProtocolTcp, "tunnel", 0, 0);
    destination->m_isGame = isGame;
    destination->setGameId(gameId);
    // matchOutTag takes the game id by reference and may change it; working on a copy keeps the
    // flow's own gameId for the destination record and for dispatchFlag.
    uint32_t filterGame = gameId;
    if (std::shared_ptr<PacketFilter> filter = filterOf(filterGame)) {
        // Hosts override: the address stands for another one.
        const std::string overridden = filter->lookUpTunnelIpByLocalIp(destination->addressText());
        // An empty answer means that no override exists and the address stays.
        if (!overridden.empty()) {
            const std::string old = destination->addressPortText();
            try {
                destination->setIpv4Address(overridden);
                KV_LOG_DEBUG("modify dnat session:%s to %s", old.c_str(), destination->addressPortText().c_str());
            } catch (const std::exception& error) {
                KV_LOG_ERROR("hosts override %s of %s unusable: %s", overridden.c_str(), old.c_str(), error.what());
                // An unusable override refuses the flow instead of connecting it to the address
                // that was to be replaced.
                return false;
            }
        }
    }
    KV_LOG_DEBUG("asioTcpConnectCallBack dst:%s, gameId:%d, isGame:%d", destination->addressPortText().c_str(),
                 static_cast<int>(gameId), isGame);
    std::string action = "tunnel";
    // With the flag set the match is skipped, the action stays tunnel and the block test below
    // cannot refuse the flow. Otherwise matchOutTag decides, given a source of address 0 and port
    // 0.
    if (!dispatchFlag(gameId)) {
        auto source = std::make_shared<EndPointAdapter>(0, 0, kProtocolTcp, "tunnel", 0, 0);
        action = matchOutTag(source, destination, filterGame, isGame);
    }
    if (action == "block") {
        return false;
    }
    if (Singleton<ClientConfigure>::instance()->m_enableProxyModeDNS) {
        // The first bytes name the host; the flow is decided then.
        std::weak_ptr<RpcManager> weak = weak_from_this();
        // The callback holds the destination strongly, as it is needed after this method has
        // returned, but the manager weakly.
        transport->setCreateSessionCallback(
            [weak, destination](const std::string& host, const std::string& protocol, std::shared_ptr<RpcTcp> input) {
                if (auto self = weak.lock()) {
                    self->createTcpSessionCallback(destination, host, protocol, input);
                } else {
                    // Without a manager nobody is left to create the session, so the waiting
                    // connection is closed.
                    input->close();
                }
            });
        // Says only that the flow is not refused yet; createTcpSessionCallback takes over when
        // host and protocol arrive.
        return true;
    }
    // Host and protocol are empty because nothing of the stream has been examined on this path.
    return tcpDispatch(destination, transport, std::string(), std::string());
}

// ---- UDP -------------------------------------------------------------------------------------

void RpcManager::startReceive()
{
    // Every receive gets its own buffer and sender record. The handler captures both, which keeps
    // the memory valid until the operation completes.
    BufferPtr buffer = Singleton<BufferManager>::instance()->allocateFrame();
    auto sender = std::make_shared<boost::asio::ip::udp::endpoint>();
    // Held strongly, unlike in the other callbacks: the manager must outlive the pending receive.
    // Closing the socket completes the receive with an error and so lets go of this reference.
    auto self = shared_from_this();
    m_udpSocket->async_receive_from(boost::asio::buffer(buffer->data(), buffer->tailroom()), *sender,
                                    [self, buffer, sender](const boost::system::error_code& error, size_t bytes) {
                                        self->onReceive(buffer, sender, error, bytes);
                                    });
}

void RpcManager::onReceive(const BufferPtr& buffer, const std::shared_ptr<boost::asio::ip::udp::endpoint>& sender,
                           const boost::system::error_code& error, size_t bytes)
{
    // Tested before the error, so that the completion caused by closing the socket returns without
    // posting another receive.
    if (m_stopped || !m_udpSocket || !m_udpSocket->is_open()) {
        return;
    }
    if (error) {
        KV_LOG_DEBUG("rpc input udp read message failed, error:%u message:%s", static_cast<unsigned>(error.value()),
                     error.message().c_str());
        // A single failed receive must not end the loop, or no later datagram would be read.
        startReceive();
        return;
    }
    // Every datagram is taken only while the gate stands: the kernel drops the filter the moment its
    // socket closes, before the tick can tell, and from then on any user may send from the address
    // and port of a flow whose own socket is gone.
    if (m_senderGate) {
        m_takesDatagrams = senderGateStands(*m_senderGate, "rpc", m_takesDatagrams);
    }
    if (!m_takesDatagrams) {
        startReceive(); // unjudged while the sender filter does not stand: dropped
        return;
    }
    // The receive wrote straight into the buffer's memory, so its size has to be set before size()
    // is used for parsing below.
    buffer->setSize(bytes);
    // The sender gate let only trusted users' sockets send this datagram.
    auto flow = m_datagramFlows.find(*sender);
    // Known senders are served before any parsing, since a flow's later datagrams may be bare
    // payload. A payload whose bytes 1 to 4 happen to be 02 00 00 00 would otherwise be taken for
    // a bind request.
    if (flow != m_datagramFlows.end()) {
        flow->second->onRecv(buffer);
        startReceive();
        return;
    }
    // Used for the log line alone; m_datagramFlows is keyed by the sender's whole endpoint,
    // address included.
    const uint32_t key = senderKey(sender->port(), kProtocolUdp);
    // The action needs 5 bytes and the header 16, so a 10-byte datagram yields an action but no
    // header. With action 2 it is turned away in onTcpBind, with another it goes to a new
    // RpcUdpProxy.
    const std::optional<uint32_t> action = readRpcAction(buffer->data(), buffer->size());
    const std::optional<RpcHeader> header = readRpcHeader(buffer->data(), buffer->size());
    if (!action) {
        KV_LOG_DEBUG("rpc input udp datagram of %zu bytes is too short, dropped", buffer->size());
    } else if (*action == RpcHeader::kTcpBind) {
        onTcpBind(buffer, *sender);
    } else {
        std::shared_ptr<RpcProxyBase> made;
        if (header && header->isIcmp()) {
            made = std::make_shared<RpcIcmpProxy>(weak_from_this(), m_ioContext, m_udpSocket, *sender);
        } else {
            made = std::make_shared<RpcUdpProxy>(weak_from_this(), m_ioContext, m_udpSocket, *sender);
        }
        KV_LOG_DEBUG("recv new udp data connect remote address:%s, key:%u, socketType:%u",
                     sender->address().to_string().c_str(), key, kProtocolUdp);
        // Entered in the table before its first datagram is handled, which the flow receives with
        // the header still in front.
        m_datagramFlows[*sender] = made;
        made->onRecv(buffer);
    }
    // The next receive is posted after this datagram has been dealt with, so datagrams are handled
    // one at a time.
    startReceive();
}

void RpcManager::onTcpBind(const BufferPtr& buffer, const boost::asio::ip::udp::endpoint& sender)
{
    const std::optional<RpcTcpBind> bind = readRpcTcpBind(buffer->data(), buffer->size());
    if (!bind) {
        KV_LOG_ERROR("receive tcp bind connect request buffer length illegal");
        return;
    }
    const uint32_t gameId = bind->gameId != 0 ? bind->gameId : Singleton<ClientConfigure>::instance()->m_gameId;
    const uint32_t key = senderKey(bind->localPort, kProtocolTcp);
    const boost::asio::ip::tcp::endpoint remote(boost::asio::ip::address_v4(bind->remoteAddress), bind->remotePort);
    // A repeated request for a port that is still pending keeps the first transport and its
    // destination, yet is answered again below, which helps a sender whose response was lost.
    if (m_pendingTcp.find(key) == m_pendingTcp.end()) {
        std::weak_ptr<RpcManager> weak = weak_from_this();
        m_pendingTcp[key] = std::make_shared<RpcTcp>(
            remote,
            [weak](const boost::asio::ip::tcp::endpoint& destination, uint16_t sourcePort, uint32_t game,
                   uint8_t isGame) {
                auto self = weak.lock();
                return self && self->tcpSetup(destination, sourcePort, game, isGame);
            },
            gameId, bind->isGame);
        KV_LOG_DEBUG("recv new tcp data connect remote address:%s:%d, key:%u, socketType:%u",
                     boost::asio::ip::address_v4(bind->localAddress).to_string().c_str(), bind->localPort, key,
                     kProtocolTcp);
    }
    KV_LOG_DEBUG("tcp bind message local address:%s:%d, remote address:%s send length:%u, game_id:%d",
                 boost::asio::ip::address_v4(bind->localAddress).to_string().c_str(), bind->localPort,
                 remote.address().to_string().c_str(), static_cast<unsigned>(buffer->size()), static_cast<int>(gameId));
    // The answer reuses the request's buffer, so it has the same length. It is sent after the
    // entry exists: a component that connects as soon as it reads the response finds its transport
    // waiting.
    makeRpcTcpBindResponse(buffer->data(), buffer->size());
    boost::system::error_code error;
    // The error overload reports a failed send without throwing; the pending entry is kept in that
    // case.
    const size_t sent = m_udpSocket->send_to(boost::asio::buffer(buffer->data(), buffer->size()), sender, 0, error);
    if (error || sent < buffer->size()) {
        KV_LOG_ERROR("tcp bind message local address:%s, remote address:%s send tcp bind respone failed result:%u "
                     ",length:%u",
                     boost::asio::ip::address_v4(bind->localAddress).to_string().c_str(),
                     remote.address().to_string().c_str(), static_cast<unsigned>(sent),
                     static_cast<unsigned>(buffer->size()));
    }
}

// ---- tick and stop ---------------------------------------------------------------------------

void RpcManager::tick()
{
    // Refreshes the gate's state even when no datagram arrives to make onReceive look at it.
    if (m_senderGate && m_udpSocket) {
        m_takesDatagrams = tickSenderGate(*m_senderGate, "rpc", *m_udpSocket, m_takesDatagrams);
    }
    // The clock moves first, so the sweeps, the question waits and the flow timeouts below are all
    // judged against the same new value.
    advanceSessionClock();
    releaseSessions(m_tcpSessions, m_tcpSweep, "release rpc tcp session id:%u", false);
    releaseSessions(m_udpSessions, m_udpSweep, "release rpc udp session id:%u", true);
    const uint64_t now = sessionClock();
    m_questionWaits.check(now);
    for (auto it = m_datagramFlows.begin(); it != m_datagramFlows.end();) {
        // erase returns the iterator after the removed entry, which lets the loop go on while
        // flows are being retired.
        it = it->second->checkTimeout(now) ? m_datagramFlows.erase(it) : std::next(it);
    }
    // A connection that left before its flow was set up goes with it.
    for (auto it = m_pendingTcp.begin(); it != m_pendingTcp.end();) {
        it = it->second->isClosed() ? m_pendingTcp.erase(it) : std::next(it);
    }
}

// The line is used as a printf format and gets the session id as its one argument, so it must hold
// exactly one matching conversion, such as %u.
void RpcManager::releaseSessions(SessionTable& table, SessionSweep& sweep, const char* line, bool countCn2)
{
    for (auto& released : sweep.run(table, sessionClock())) {
        KV_LOG_DEBUG(line, released.first);
        released.second->printStat();
        // tick asks for this count with the UDP table only; the received bytes are read before the
        // session is closed.
        if (countCn2 && released.second->getDivertType() == "cn2_download") {
            m_cn2DownloadBytes += released.second->getReceiveBytes();
        }
        released.second->close();
    }
}

void RpcManager::deinitial()
{
    // Set first, so that a receive completing during or after the shutdown does not start the next
    // one.
    m_stopped = true;
    for (SessionTable* table : {&m_tcpSessions, &m_udpSessions}) {
        for (auto& entry : *table) {
            entry.second->release();
        }
    }
    m_questionWaits.clear();
    for (auto& entry : m_datagramFlows) {
        // Flows are told to end their sessions before clear drops the table's references to them.
        entry.second->release();
    }
    m_datagramFlows.clear();
    for (auto& entry : m_pendingTcp) {
        // Covers connections whose set-up has not finished; they are in neither session table and
        // would be missed by the loops above.
        entry.second->close();
    }
    m_pendingTcp.clear();
    m_intermediary.reset();
    if (m_tickTimer) {
        m_tickTimer->halt();
    }
    boost::system::error_code ignored;
    if (m_udpSocket) {
        m_udpSocket->close(ignored);
    }
    m_senderGate.reset(); // the socket is closed: its filter goes
    m_acceptor->stop();
    m_localPorts.clear();
    m_filters.clear();
    m_resolvedHosts.clear();
    m_dispatchers.clear();
    m_dispatchFlags.clear();
    m_cdnOptimizer.reset();
}

} // namespace kvproxy
