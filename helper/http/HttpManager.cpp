// The HTTP filter's hand-back acceptor and its flows.
#include "http/HttpManager.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <exception>

#include <boost/asio/ip/address.hpp>

#include "client/DivertGameId.h"
#include "client/EndPointAdapter.h"
#include "client/IntermediaryBase.h"
#include "common/AsioTimer.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/JsonValue.h"
#include "divert/packetFilter.h"
#include "http/HttpTcp.h"
#include "http/LwipLocalTcp.h"
#include "lwip/PbufBuffer.h"
#include "lwip/ip.h"
#include "lwip/pbuf.h"
#include "session/FlowSession.h"
#include "session/SessionClock.h"

namespace kvproxy {

namespace {

constexpr uint8_t kProtocolTcp = 6;

// Puts the port in the upper half and the protocol in the lower, so two ports never share a key:
// port 5000 gives 5000 * 65536 + 6 = 327680006. The cast comes before the shift because a uint16_t
// would be promoted to int, and a port from 32768 up would then run into the sign bit.
uint32_t inputKey(uint16_t port)
{
    return static_cast<uint32_t>(port) << 16 | kProtocolTcp;
}

} // namespace

// Nothing listens or ticks yet: the callbacks need weak_from_this, which has no owner to refer to
// inside a constructor, so that work waits for initial. The acceptor, the timer and the filters
// are made from m_ioContext and not from `io`, which has been moved from by then.
HttpManager::HttpManager(std::shared_ptr<boost::asio::io_context> io, RemoteLookup lookup, OutTagMatch match)
    : m_ioContext(std::move(io)), m_lookup(std::move(lookup)), m_outTagMatch(std::move(match)),
      m_acceptor(std::make_shared<TrustedAcceptor>(*m_ioContext, "http manager")),
      m_timer(std::make_shared<AsioTimer>(*m_ioContext)), m_filters(m_ioContext)
{
}

// Covers a manager dropped without deinitial, and does no harm after one, since removeNetif
// returns at once when the interface is gone. The interface has to leave the stack here at the
// latest: its state pointer is this object, and the output hooks would follow it.
HttpManager::~HttpManager()
{
    if (m_timer) {
        m_timer->halt();
    }
    m_acceptor->stop();
    removeNetif();
}

uint16_t HttpManager::port() const
{
    return m_acceptor->port();
}

// The buffer is left untouched. Packets meant for the manager's own interface come in through
// httpNetifInput instead.
void HttpManager::recvFromTun(BufferPtr& /*buffer*/)
{
    KV_LOG_INFO("http will recv from vpn tun");
}

void HttpManager::closeSessions(const std::string& /*operationsText*/)
{
    KV_LOG_WARN("http does not support cn2 download switch");
}

void HttpManager::switchBasicFlow(bool /*useMobileLink*/)
{
    KV_LOG_WARN("http does not support switch basic flow");
}

// ---- divert policies by game ---------------------------------------------------------------------

namespace {

// The policy's HTTP-intercept set is made from the configured domains; the document is parsed
// for the call and not read further.
void initHttpIntercept(PacketFilter& filter, const std::string& divertText)
{
    rapidjson::Document document;
    parseConfigText(divertText, document);
    filter.initHttpIntercept(document);
}

} // namespace

bool HttpManager::setDivertFilter(const std::string& divertText)
{
    initHttpIntercept(*m_filters.findOrMake(Singleton<ClientConfigure>::instance()->m_gameId), divertText);
    return true;
}

// Two callables go along because the cases differ: a game that already has a policy gets the
// document merged into it, while a new policy starts with just its HTTP-intercept set. Both work
// on the same text, whose root also names the game.
bool HttpManager::addGameDivert(const std::string& divertText)
{
    m_filters.add(
        rootGameId(divertText), [&](PacketFilter& filter) { filter.consolidateDivertConfig(divertText); },
        [&](PacketFilter& filter) { initHttpIntercept(filter, divertText); });
    return true;
}

bool HttpManager::removeGameDivert(const std::string& divertText)
{
    return m_filters.remove(rootGameId(divertText));
}

uint32_t HttpManager::getCn2DownloadBytes() const
{
    return receivedBytesOfType(m_sessions, "cn2_download");
}

// ---- the main processor's answers ----------------------------------------------------------------

std::string HttpManager::matchOutTag(const EndPoint& source, const EndPoint& destination, uint32_t& gameId,
                                     uint8_t isGame)
{
    // Without a main processor, as after deinitial, the answer is a refusal and not a default
    // route, so a late flow cannot leave by a way nobody chose for it.
    if (!m_outTagMatch) {
        KV_LOG_ERROR("http manager has no main processor, flow of game %u blocked", gameId);
        return "block";
    }
    return m_outTagMatch(source, destination, gameId, isGame);
}

HttpManager::EndPoint HttpManager::getRemoteEndPoint(uint32_t localPort) const
{
    // A missing lookup gives the same null as an unknown port, and onHttpConnected refuses the
    // flow in both cases.
    return m_lookup ? m_lookup(localPort) : nullptr;
}

void HttpManager::initial()
{
    const ClientConfig& config = Singleton<ClientConfigure>::instance()->defaultConfig();
    try {
        // The interface comes before the acceptor, so that the first flow handed back already
        // finds it: connectLocal refuses a flow while it is not added.
        if (m_tunMode == 10 || m_tunMode == 11) {
            addNetif();
        }
        // make_address throws on a text that is no IP address. The catch below turns that into a
        // log line, and then neither the acceptor nor the sweep has been started.
        const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address(config.m_rpcAddress),
                                                      config.m_rpcPort);
        m_acceptor->listen(endpoint, kListenBacklog);
        // The acceptor and the timer belong to the manager, so a shared pointer in their callbacks
        // would form a cycle and keep the manager alive for good. With a weak one, a callback that
        // runs after the manager is gone does nothing.
        std::weak_ptr<HttpManager> weak = weak_from_this();
        m_acceptor->start(m_peerCheck, [weak](const std::shared_ptr<boost::asio::ip::tcp::socket>& socket,
                                              const boost::asio::ip::tcp::endpoint& peer) {
            if (auto self = weak.lock()) {
                self->onConnection(socket, peer);
            }
        });
        m_timer->async_wait_times(AsioClock::duration(kSweepTicks), [weak] {
            if (auto self = weak.lock()) {
                self->sweepSessions();
            }
        });
    } catch (const std::exception& error) {
        KV_LOG_ERROR("init http input failed, messgae:%s", error.what());
    }
}

// Keeps at most one waiting connection per source port. If the port's entry is still open, the new
// socket goes to that entry's startRelay and gets no entry of its own; an entry already closed
// counts as absent and is overwritten.
void HttpManager::onConnection(const std::shared_ptr<boost::asio::ip::tcp::socket>& socket,
                               const boost::asio::ip::tcp::endpoint& peer)
{
    KV_LOG_DEBUG("http manager rpc receiveed accept endpoint:%s : %d", peer.address().to_string().c_str(), peer.port());
    const uint32_t key = inputKey(peer.port());
    auto waiting = m_waiting.find(key);
    if (waiting != m_waiting.end() && !waiting->second->isClosed()) {
        waiting->second->startRelay(socket); // refused: that port's connection waits for its header
    } else {
        try {
            auto input = std::make_shared<HttpTcp>();
            std::weak_ptr<HttpManager> weak = weak_from_this();
            // Stored before the header is awaited, because onHttpConnected finds the connection by
            // this key. The source port passed to the callback must therefore equal the peer's
            // port, or the lookup there fails and the flow is refused.
            m_waiting[key] = input;
            input->startWithHeader(socket, [weak](const boost::asio::ip::tcp::endpoint& flow, uint16_t sourcePort,
                                                  uint32_t gameId, uint8_t, const std::string& action) {
                auto self = weak.lock();
                return self && self->onHttpConnected(flow, sourcePort, gameId, action);
            });
            KV_LOG_DEBUG("recv new http tcp data connect remote address:%s:%d, key:%u, socketType:%u",
                         peer.address().to_string().c_str(), peer.port(), key, kProtocolTcp);
        } catch (const std::exception& failure) {
            KV_LOG_INFO("create http tcp input failed, message:%s", failure.what());
            // Takes back the entry made above, so that a connection that failed to start does not
            // hold its port.
            m_waiting.erase(key);
        }
    }
}

// Goes from the header to a running flow: the source port finds the waiting input, the port in
// `flow` finds the recorded real destination, and the action settles the divert type. False means
// the flow is refused, be it for an unknown port, a "block" or a missing output.
bool HttpManager::onHttpConnected(const boost::asio::ip::tcp::endpoint& flow, uint16_t sourcePort, uint32_t gameId,
                                  const std::string& action)
{
    KV_LOG_DEBUG("http manager connected dest port:%u", flow.port());
    const uint32_t key = inputKey(sourcePort);
    auto waiting = m_waiting.find(key);
    if (waiting == m_waiting.end()) {
        KV_LOG_ERROR("do not find intput transport, key:%u, port:%u", key, sourcePort);
        return false;
    }
    // The copy must be made before the erase, which invalidates the iterator and may drop the
    // map's last reference. From here this local pointer holds the input until a session takes it
    // over; on an early return it is let go. The port is free for a new connection either way.
    const std::shared_ptr<HttpTcp> input = waiting->second;
    m_waiting.erase(waiting);
    EndPoint record = getRemoteEndPoint(flow.port());
    if (!record) {
        KV_LOG_ERROR("do not find the remote port endpoint, local port:%u, remote port:%u", sourcePort, flow.port());
        return false;
    }
    KV_LOG_DEBUG("http manager connected,local port:%d action:%s remote:%s", sourcePort, action.c_str(),
                 record->addressPortText().c_str());
    // The service's action wins and is written into the record, which is shared, so other holders
    // of it see the new type too. An empty action leaves the record alone and uses the type it
    // already has.
    std::string type = action;
    if (!type.empty()) {
        record->setDivertType(type);
    } else {
        type = record->divertType();
        KV_LOG_DEBUG("http filter return empty action, the result of re-filter is %s.", type.c_str());
    }
    if (type == "block") {
        return false;
    }
    KV_LOG_DEBUG("create tcp session, session type:%s, game id:%d", type.c_str(), static_cast<int>(gameId));
    return createHttpTcpSession(type, record, input, gameId);
}

// Chooses the output first and builds the session only once there is one, so a refusal leaves
// neither a table entry nor a changed input behind. The input and output are joined by the
// session, which the table then keeps.
bool HttpManager::createHttpTcpSession(const std::string& type, const EndPoint& remote,
                                       const std::shared_ptr<HttpTcp>& input, uint32_t gameId)
{
    // Zero stands for no game named by the header; such a flow is counted to the main game. This
    // must happen before the destination is given its game id.
    if (gameId == 0) {
        gameId = Singleton<ClientConfigure>::instance()->m_gameId;
    }
    EndPointAdapter destination(remote->ipv4HostOrder(), remote->port(), kProtocolTcp, type, 0, 1);
    destination.setGameId(gameId);
    EndPointAdapter local(0, 0, kProtocolTcp, type, 0, 1);
    KV_LOG_DEBUG("create http tcp session:%s, type:%s", destination.addressPortText().c_str(), type.c_str());
    // In mode 11 each flow takes the interface, in mode 10 just those of type "tunnel", and in
    // mode 0 none. A "direct" flow in mode 10, for example, still asks the hub.
    const bool viaInterface = m_tunMode == 11 || (m_tunMode == 10 && type == "tunnel");
    std::shared_ptr<OutputTransportBase> output;
    if (viaInterface) {
        output = connectLocal(destination);
    } else if (m_intermediary) {
        output = m_intermediary->onDataMessage(destination, local, gameId);
    }
    // Also reached when there is no hub to ask, as after deinitial, since `output` then keeps its
    // initial null.
    if (!output) {
        KV_LOG_ERROR("[http tcp]: transporter get or seesion get failed ! game_id:%d", static_cast<int>(gameId));
        return false;
    }
    input->setDivertType(type);
    auto session = std::make_shared<FlowSession>(m_ioContext, input, output);
    session->bind();
    // A local client has no descriptor of its own: the flow is kept under its input's.
    storeSessionByHandle(m_sessions, m_nextUnhandledKey, viaInterface ? input->nativeHandle() : output->nativeHandle(),
                         session);
    return true;
}

// Returns null when the interface is absent or the connect cannot be started. There is no fallback
// to the hub, so in the interface mode such a flow is refused by createHttpTcpSession.
std::shared_ptr<OutputTransportBase> HttpManager::connectLocal(const EndPointAdapter& remote)
{
    if (!m_netifAdded) {
        KV_LOG_ERROR("http local tcp %s: the interface is not added", remote.addressPortText().c_str());
        return nullptr;
    }
    std::weak_ptr<HttpManager> weak = weak_from_this();
    auto output = std::make_shared<LwipLocalTcp>(remote, [weak](struct tcp_pcb* pcb) {
        auto self = weak.lock();
        return self && self->tcpAccept(pcb);
    });
    EndPointAdapter target(remote);
    if (!output->netifConnect(target.tcpEndpoint(), 0, &m_netif)) {
        return nullptr;
    }
    return output;
}

// Clears two kinds of leftovers: sessions that the sweep's own rule releases, and connections that
// closed while still waiting for their header. The second kind never became a session, so the
// session sweep cannot see them.
void HttpManager::sweepSessions()
{
    for (auto& released : m_sweep.run(m_sessions, sessionClock())) {
        KV_LOG_DEBUG("release http tcp session id:%u", released.first);
        released.second->printStat();
        released.second->close();
    }
    // A connection that left before its header went with it.
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        // erase returns the iterator behind the removed entry; advancing the old one after the
        // erase would be undefined.
        it = it->second->isClosed() ? m_waiting.erase(it) : std::next(it);
    }
}

// The order matters: sessions are released while the interface still exists, and the interface is
// removed after the acceptor has stopped, so that no new flow can be put on it.
void HttpManager::deinitial()
{
    for (auto& [id, session] : m_sessions) {
        session->release();
    }
    m_intermediary.reset();
    if (m_timer) {
        m_timer->halt();
    }
    // With both callables gone the main processor is no longer reached from here: matchOutTag
    // answers "block" and getRemoteEndPoint null.
    m_lookup = nullptr;
    m_outTagMatch = nullptr;
    m_acceptor->stop();
    for (auto& [key, input] : m_waiting) {
        input->close();
    }
    m_waiting.clear();
    removeNetif();
    m_filters.clear();
}

// ---- the interface mode ------------------------------------------------------------------------

void HttpManager::addNetif()
{
    if (m_netifAdded) {
        return;
    }
    const ClientConfig& config = Singleton<ClientConfigure>::instance()->defaultConfig();
    KV_LOG_DEBUG("http manager::lwip netif init called vip:%s vipGw:%s", config.m_vip4.c_str(),
                 config.m_vip4Gw.c_str());
    const ip4_addr_t address{inet_addr(config.m_vip4.empty() ? "10.10.10.2" : config.m_vip4.c_str())};
    const ip4_addr_t netmask{inet_addr("255.255.255.0")};
    const ip4_addr_t gateway{config.m_vip4Gw.empty() ? 0U : inet_addr(config.m_vip4Gw.c_str())};
    std::memset(&m_netif, 0, sizeof(m_netif));
    m_netif.mtu = 1500;
    // The gateway's interface is the stack's default; this one goes beside it and takes only
    // what is addressed to it.
    if (netif_add_secondary(&m_netif, &address, &netmask, &gateway, this, httpNetifInit, ip_input) == nullptr) {
        KV_LOG_ERROR("netif_add failed");
        // Restores the rule that the struct is all zero while the interface is not added;
        // m_netifAdded is still false here, so a later call may try again.
        std::memset(&m_netif, 0, sizeof(m_netif));
        return;
    }
    // lwIP uses an interface once it is both administratively up and has its link up, hence the
    // two calls.
    netif_set_up(&m_netif);
    netif_set_link_up(&m_netif);
    netif_set_accept_any_tcp(&m_netif, 1);
    m_netifAdded = true;
}

void HttpManager::removeNetif()
{
    if (!m_netifAdded) {
        return;
    }
    // The flows over the interface go with it.
    for (auto& [id, session] : m_sessions) {
        // The output's type tells which flows run over the interface; those that go through the
        // hub are left running.
        if (std::dynamic_pointer_cast<LwipLocalTcp>(session->output())) {
            session->release();
        }
    }
    // Comes after the releases, since the local connections are bound to this struct, and before
    // the memset, since the stack's interface list links through it.
    netif_remove(&m_netif);
    std::memset(&m_netif, 0, sizeof(m_netif));
    m_netifAdded = false;
}

// Copes with a missing or empty packet by refusing it. The upper bound exists because pbuf lengths
// are 16 bits wide: 65535 bytes pass, 65536 do not.
bool HttpManager::httpNetifInput(const BufferPtr& packet)
{
    if (!m_netifAdded || !packet || packet->empty() || packet->size() > 0xFFFF) {
        KV_LOG_DEBUG("http netif input refused, size:%u", packet ? static_cast<unsigned>(packet->size()) : 0U);
        return false;
    }
    struct pbuf* p = bufferToPbuf(packet);
    if (p == nullptr) {
        return false;
    }
    // On ERR_OK the stack has taken over the pbuf and frees it itself. On an error it is still
    // ours, so it is freed here exactly once.
    if (m_netif.input(p, &m_netif) != ERR_OK) {
        pbuf_free(p);
        return false;
    }
    return true;
}

// The stack calls this while the interface is being added. The name is two characters without a
// terminator, and both output hooks must be set before the first packet is sent.
err_t HttpManager::httpNetifInit(struct netif* netif)
{
    netif->name[0] = 'h';
    netif->name[1] = 'o';
    netif->output = httpNetifV4OutputFunc;
    netif->output_ip6 = httpNetifV6OutputFunc;
    return ERR_OK;
}

// The frame stays the stack's, so it is not freed here. Without a manager behind the interface it
// is dropped, yet ERR_OK is returned, so the sender sees no error.
err_t HttpManager::httpNetifV4OutputFunc(struct netif* netif, struct pbuf* frame, const ip4_addr_t*)
{
    KV_LOG_ERROR("httpNetifV4OutputFunc");
    if (netif == nullptr || netif->state == nullptr) {
        KV_LOG_ERROR("ipv4 netif state is null");
        return ERR_OK;
    }
    return static_cast<HttpManager*>(netif->state)->dataOutput(frame);
}

err_t HttpManager::httpNetifV6OutputFunc(struct netif* netif, struct pbuf* frame, const ip6_addr_t*)
{
    if (netif == nullptr || netif->state == nullptr) {
        KV_LOG_ERROR("ipv6 netif state is null");
        return ERR_OK;
    }
    return static_cast<HttpManager*>(netif->state)->dataOutput(frame);
}

// The callable gets a buffer made from the frame, not the frame itself, which the stack may reuse
// after the return. ERR_BUF tells the stack that the packet did not leave, whether the conversion
// failed or no callable is set.
err_t HttpManager::dataOutput(struct pbuf* frame)
{
    KV_LOG_DEBUG("HttpManager::dataOutput called.");
    BufferPtr buffer = pbufToBuffer(frame);
    if (!buffer || !m_outputCallback) {
        KV_LOG_ERROR("contruct buffer from pbuf failed");
        return ERR_BUF;
    }
    KV_LOG_DEBUG("HttpManager::dataOutput message.");
    KV_LOG_DEBUG("dataOutput message size:%u", static_cast<unsigned>(buffer->size()));
    m_outputCallback(buffer);
    return ERR_OK;
}

// Takes no hold of the pcb: the flow's output is the LwipLocalTcp that connectLocal made.
bool HttpManager::tcpAccept(struct tcp_pcb* /*pcb*/)
{
    KV_LOG_DEBUG("HttpManager::tcpAccept called");
    return false;
}

} // namespace kvproxy
