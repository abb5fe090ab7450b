// The flow session's side work on the payloads it moves: the per-address protocol filter and the
// deep check of upstream datagrams (which may drop a datagram or answer it locally after a
// delay), the game-server hooks of the delay detection, and the game rules on downstream data
// (the game-start event, the game-session mark and the close-match rule with its close timer),
// and the game detections that measure a game server over a child flow.
#include <algorithm>

#include <boost/asio/post.hpp>

#include "common/ClientConfigure.h"
#include "common/EventUpLoad.h"
#include "common/FarloLog.h"
#include "common/MillisecondTicks.h"
#include "common/StringUtils.h"
#include "dispatcher/Dispatcher.h"
#include "divert/DnsResIpToDomain.h"
#include "network/GameDetection.h"
#include "ping/PingTrafficMatcher.h"
#include "ping/report/DelayDetectionManager.h"
#include "protocol/ProtocolFilter.h"
#include "session/FlowSession.h"

namespace kvproxy {

namespace {

// These three are the values of the IP header's protocol field, as transportProtocol() reports
// them.
constexpr uint8_t kIcmp = 1;
constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;
constexpr uint16_t kDnsPort = 53;
// The close-match timer: a game session named by the app's close request ends within 4 s.
constexpr uint32_t kCloseMatchTicks = 4096;

// A missing buffer becomes the text "NULL", in which no pattern of hex digits can be found, so the
// rule searches below need no null check of their own.
std::string hexTextOf(const BufferPtr& buffer)
{
    if (!buffer || buffer->rawData() == nullptr) {
        return "NULL";
    }
    return toHexText(buffer->data(), buffer->size());
}

// Addresses of the engine itself: the virtual interface's own and loopback.
bool isEngineAddress(const std::string& address)
{
    return address == "10.10.10.1" || address == "127.0.0.1";
}

// The game-server hooks look at data only while delay detection and the traffic rules are on.
bool delayDetectionWanted()
{
    const PingTrafficMatcher* matcher = Singleton<PingTrafficMatcher>::instance();
    return Singleton<DelayDetectionManager>::instance()->isEnable() && !matcher->isConfigError() && matcher->isEnable();
}

} // namespace

// Only a flow whose destination port is among the configured ports gets its game's rule texts. For
// other flows nothing is assigned, and while the texts are empty checkGameStartEvent and
// checkIsGame return at once, before the costly hex conversion.
void FlowSession::takeGameRules()
{
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    if (config->defaultConfig().m_destPorts.count(m_endpoint.port()) == 0) {
        return;
    }
    const ClientConfig& game = config->getGameConfig(m_gameId);
    m_gameStartRule = game.m_gameStartMatchRule;
    m_isGameRule = game.m_isGameMatchRule;
}

// The dispatcher is kept even without a context. In that case no echo timer is made, and
// answerEcho schedules nothing as long as there is none.
void FlowSession::setDeepCheckDispatcher(std::shared_ptr<dispatcher::Dispatcher> next)
{
    m_deepCheck = std::move(next);
    if (!m_io) {
        KV_LOG_WARN("set deep check dispatcher, but the context is nullptr");
        return;
    }
    m_echoTimer = std::make_shared<AsioTimer>(*m_io);
}

// The filter runs first because it may set a divert type on the same remote object that deepCheck
// and m_input then receive. When deepCheck returns true the datagram is used up and m_input never
// sees it. Both checks dereference the remote, so a datagram without one goes straight to m_input.
void FlowSession::inspectUdpUpload(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote)
{
    if (remote) {
        filterProtocol(buffer, remote);
        if (deepCheck(buffer, remote)) {
            return;
        }
    }
    if (m_input) {
        m_input->uploadUdp(buffer, remote);
    }
}

void FlowSession::filterProtocol(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote)
{
    if (remote->transportProtocol() != kUdp || remote->port() == kDnsPort) {
        return;
    }
    // The key leaves out the port: once a datagram to port 5000 of an address has been judged, one
    // to port 6000 of that address is not matched again.
    const std::string key = remote->addressText();
    if (m_protocolFilterCache.count(key) != 0) {
        return;
    }
    ProtocolFilter* filter = Singleton<ProtocolFilter>::instance();
    std::string tag;
    // Only the first datagram to an address is matched. When it names no protocol, or the protocol
    // has no out tag, an empty tag is cached, and that verdict stands as well.
    const std::string name = filter->matchProtocol(buffer, kUdp);
    if (!name.empty()) {
        tag = filter->getOutTag(name);
        if (!tag.empty()) {
            KV_LOG_DEBUG("udp remote:%s, protocol filter:%s, action:%s", remote->addressPortText().c_str(),
                         name.c_str(), tag.c_str());
            remote->setDivertType(tag);
        }
        // Set for a recognised protocol even when it has no out tag, so this mark does not imply
        // that the remote was given a divert type.
        m_filtered = true;
    }
    // Each address is judged once per flow; sendToOutput re-routes by the cached tag.
    m_protocolFilterCache.emplace(key, tag);
}

// Returns true when the datagram must not go upstream, either because it was blocked or because it
// is answered locally. The flags are tested in a fixed order: block wins over both kinds of
// answer, and the plain echo wins over the queued one.
bool FlowSession::deepCheck(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote)
{
    if (!m_deepCheck) {
        return false;
    }
    // Raised before the context is built, so the number given to the dispatcher already includes
    // this datagram.
    ++m_deepCheckCount;
    const std::string domain = Singleton<DnsResIpToDomain>::instance()->getDomain(remote->ipv4HostOrder());
    auto routing = std::make_shared<dispatcher::RoutingContext>(remote, domain, buffer, m_deepCheckCount);
    auto result = std::make_shared<dispatcher::OutboundContext>();
    // Preset with the request: if the dispatcher asks for an answer but leaves the buffer alone,
    // the request's own bytes are sent back.
    result->buffer = buffer;
    m_deepCheck->Dispatch(routing, result);

    if ((result->flags & dispatcher::OUTBOUND_DEEP_CHECK_BLOCK) != 0) {
        KV_LOG_DEBUG("deep check end session %s", remote->addressPortText().c_str());
        return true;
    }
    // A delay of 0 becomes 1 ms, while 30 stays 30, so an answer goes through a timer wait of
    // nonzero length.
    const uint32_t delay = std::max<uint32_t>(result->delay, 1);
    if ((result->flags & dispatcher::OUTBOUND_ECHO_RESPONSE) != 0) {
        answerEcho(result->buffer, remote, delay);
        return true;
    }
    if ((result->flags & dispatcher::OUTBOUND_COD_AREA_ECHO) != 0) {
        // A false result here means nothing was queued, and the datagram then continues upstream
        // like an unflagged one.
        return queueProbeReply(result->buffer, remote, delay);
    }
    return false;
}

void FlowSession::answerEcho(const BufferPtr& reply, const std::shared_ptr<EndPointAdapter>& remote, uint32_t delayMs)
{
    // Copied because the reply is sent later: changes the caller makes to the remote in the
    // meantime must not alter the address the reply appears to come from.
    auto from = std::make_shared<EndPointAdapter>(*remote);
    KV_LOG_DEBUG("deep check response packetCount:%d endpoint:%s delay:%d, this:%p", m_deepCheckCount,
                 remote->addressPortText().c_str(), delayMs, static_cast<void*>(this));
    if (!m_echoTimer || m_echoTimer->isHalted()) {
        return;
    }
    // Arming again ends a wait still pending: of several requests inside one delay only the last
    // is answered.
    m_echoTimer->expires_after(ticksFromMilliseconds(delayMs));
    // The handler holds the session, so it still exists when the delay runs out. A wait that was
    // ended early arrives with an error and sends nothing.
    auto self = shared_from_this();
    m_echoTimer->async_wait([self, reply, from](const boost::system::error_code& error) {
        if (error) {
            return;
        }
        self->refreshDeadline(kIdleSeconds);
        self->sendToInput(reply, from, std::string());
    });
}

// Collects replies for a shared repeating timer, so unlike answerEcho it keeps every request's
// reply. It returns false only for a null reply.
bool FlowSession::queueProbeReply(const BufferPtr& reply, const std::shared_ptr<EndPointAdapter>& remote,
                                  uint32_t delayMs)
{
    if (!reply) {
        KV_LOG_ERROR("cod area response new buffer error");
        return false;
    }
    KV_LOG_DEBUG("cod request %s:%d, buffer:%s", remote->addressText().c_str(), remote->port(),
                 hexTextOf(reply).c_str());
    m_pendingProbeReplies.emplace_back(reply, std::make_shared<EndPointAdapter>(*remote));
    if (m_io && !m_probeReplyTimer) {
        // The first request fixes the period; later ones are answered at its next tick.
        m_probeReplyTimer = std::make_shared<AsioTimer>(*m_io);
        // Kept as a tick count because armProbeReplyTimer uses it again for each round. If the
        // first request asks for 20 ms and a later one for 50 ms, the period stays 20 ms and the
        // second delay is ignored.
        m_probeReplyTicks = static_cast<uint32_t>(ticksFromMilliseconds(delayMs).count());
        armProbeReplyTimer();
    }
    return true;
}

// Runs as a loop: each expiry flushes the queue and arms the next wait, even when nothing was
// queued. Every wait holds the session, so the loop keeps the session alive until the timer is
// halted, which stopTimers does.
void FlowSession::armProbeReplyTimer()
{
    // This copy keeps the timer object valid inside the handler even if sending a reply leads to
    // stopTimers clearing the member. The isHalted test after the flush then ends the loop.
    std::shared_ptr<AsioTimer> timer = m_probeReplyTimer;
    if (!timer || timer->isHalted()) {
        return;
    }
    timer->expires_after(AsioClock::duration(m_probeReplyTicks));
    auto self = shared_from_this();
    timer->async_wait([self, timer](const boost::system::error_code& error) {
        if (error) {
            return;
        }
        self->flushProbeReplies();
        if (!timer->isHalted()) {
            self->armProbeReplyTimer();
        }
    });
}

void FlowSession::flushProbeReplies()
{
    // Taken out before sending, so a reply queued while sendToInput runs joins the emptied list
    // and waits for the next tick instead of changing the container being walked.
    auto pending = std::move(m_pendingProbeReplies);
    m_pendingProbeReplies.clear();
    for (auto& [reply, to] : pending) {
        KV_LOG_DEBUG("cod response %s:%d, buffer:%s", to->addressText().c_str(), to->port(), hexTextOf(reply).c_str());
        sendToInput(reply, to, std::string());
    }
}

void FlowSession::reportUpstreamToDelayDetection(uint32_t size, const std::shared_ptr<EndPointAdapter>& remote)
{
    if ((remote && remote->port() == kDnsPort) || !delayDetectionWanted()) {
        return;
    }
    // Without a remote the flow's own endpoint is the peer. The divert type below is still read
    // from the flow, not from the remote.
    const EndPointAdapter endpoint = remote ? *remote : m_endpoint;
    if (endpoint.transportProtocol() != kTcp && endpoint.transportProtocol() != kUdp) {
        return;
    }
    if (m_endpoint.divertType() == "local" || isEngineAddress(endpoint.addressText())) {
        return;
    }
    reportGameTraffic(endpoint, size, true);
}

// Builds the peer from the flow's endpoint, whose protocol and divert type are kept, and puts the
// source's address and port in place of the flow's when they are usable.
void FlowSession::reportDownstreamToDelayDetection(uint32_t size, const std::shared_ptr<EndPointAdapter>& source)
{
    if (!delayDetectionWanted()) {
        return;
    }
    EndPointAdapter endpoint = m_endpoint;
    if (endpoint.transportProtocol() != kTcp && endpoint.transportProtocol() != kUdp) {
        return;
    }
    std::string sourceAddress;
    if (source) {
        sourceAddress = source->addressText();
        if (source->port() == kDnsPort) {
            return;
        }
        // Address and port are replaced together or not at all: a source with port 0 or address 0
        // leaves the flow's own endpoint to be reported.
        if (!sourceAddress.empty() && source->port() != 0 && source->ipv4HostOrder() != 0) {
            endpoint.setIpv4HostOrder(source->ipv4HostOrder());
            endpoint.setPort(source->port());
        }
    }
    if (m_endpoint.divertType() == "local" || isEngineAddress(sourceAddress)) {
        return;
    }
    reportGameTraffic(endpoint, size, false);
}

// Upstream and downstream bytes are summed separately for each remote address and port, and the
// matcher is given the running sum rather than the packet size. Two downstream packets of 600 and
// 700 bytes from one server are judged as 600 and then 1300.
void FlowSession::reportGameTraffic(const EndPointAdapter& endpoint, uint32_t size, bool upstream)
{
    auto& sums = m_trafficByRemote[endpoint.addressPortText()];
    uint32_t& sum = upstream ? sums.first : sums.second;
    sum += size;
    if (!Singleton<PingTrafficMatcher>::instance()->match(endpoint, m_source, sum)) {
        return;
    }
    const std::string area = m_endpoint.divertType();
    DelayDetectionManager* manager = Singleton<DelayDetectionManager>::instance();
    // The area check comes first, and the single server is considered only when that check
    // declines. Starting either one clears both directions, so counting begins again; when neither
    // starts, the sums keep growing.
    if (manager->checkArea(area)) {
        sums = {0, 0};
        manager->switchArea(area, endpoint);
    } else if (manager->checkGameServer(area, endpoint)) {
        sums = {0, 0};
        manager->detectGameServer(area, endpoint);
    }
}

void FlowSession::checkGameStartEvent(const BufferPtr& buffer)
{
    // An empty pattern would be found in any text, so without this test every buffer would raise
    // the event.
    if (m_gameStartRule.empty()) {
        return;
    }
    if (hexTextOf(buffer).find(m_gameStartRule) != std::string::npos) {
        Singleton<EventUpLoad>::instance()->upload(0, "GAME_START_EVENT", "hearth stone start");
        KV_LOG_INFO("up load GAME_START_EVENT.");
    }
}

// The mark is only ever set here, and once set it spares later buffers the hex conversion.
// closeMatchSession refuses to act on a session without it.
void FlowSession::checkIsGame(const BufferPtr& buffer)
{
    if (m_gameSession || m_isGameRule.empty()) {
        return;
    }
    if (hexTextOf(buffer).find(m_isGameRule) != std::string::npos) {
        m_gameSession = true;
    }
}

void FlowSession::closeMatchSession(const std::string& matchText)
{
    // An existing close timer means an earlier request is in force; a second one changes neither
    // its text nor its deadline.
    if (!m_gameSession || m_closeTimer || matchText.empty()) {
        KV_LOG_INFO("close session match failed, is Game:%d", m_gameSession ? 1 : 0);
        return;
    }
    // Stored before the context is checked, so matchRule watches for the text even when no timer
    // can be made.
    m_closeMatchText = matchText;
    if (!m_io) {
        return;
    }
    KV_LOG_INFO("close match session:%s, %p", matchText.c_str(), static_cast<void*>(this));
    m_closeTimer = std::make_shared<AsioTimer>(*m_io);
    m_closeTimer->expires_after(AsioClock::duration(kCloseMatchTicks));
    auto self = shared_from_this();
    m_closeTimer->async_wait([self](const boost::system::error_code& error) { self->onCloseTimer(error); });
}

void FlowSession::onCloseTimer(const boost::system::error_code& error)
{
    if (error) {
        return;
    }
    if (m_input) {
        m_input->shutdown();
    }
    KV_LOG_INFO("time out close session");
    cancel();
}

// The early end of a close request: data containing the requested text closes the session without
// waiting for the timer.
void FlowSession::matchRule(const BufferPtr& buffer)
{
    if (m_closeMatchText.empty()) {
        return;
    }
    const std::string hex = hexTextOf(buffer);
    if (hex.find(m_closeMatchText) == std::string::npos) {
        return;
    }
    // Halted first, so the pending timeout does not close the session a second time.
    if (m_closeTimer) {
        m_closeTimer->halt();
        m_closeTimer.reset();
    }
    if (m_input) {
        m_input->shutdown();
    }
    if (m_io) {
        // Posted rather than called, so the cancel runs from the loop after the current data
        // handling has returned. The captured pointer keeps the session alive until then.
        boost::asio::post(*m_io, [self = shared_from_this()] { self->cancel(); });
    }
    KV_LOG_INFO("match rule:%s", hex.c_str());
}

// Starts at most one detection per address, whatever the port, for as long as its child stays in
// m_childSessions. The endpoint is a copy, so switching it to ICMP leaves the caller's remote and
// this flow unchanged.
void FlowSession::startGameDetection(const std::shared_ptr<EndPointAdapter>& remote)
{
    auto endpoint = std::make_shared<EndPointAdapter>(remote ? *remote : m_endpoint);
    const std::string key = endpoint->addressText();
    if (m_childSessions.count(key) != 0) {
        return;
    }
    endpoint->setTransportProtocol(kIcmp);
    if (Singleton<ClientConfigure>::instance()->defaultConfig().m_natOpen) {
        endpoint->setDivertType(m_endpoint.divertType());
    }
    // The session holds its child and the child its detection: the report callback must not hold the
    // session in turn, or the three would keep each other alive.
    auto detection = std::make_shared<GameDetection>(endpoint, [weak = weak_from_this()](const std::string& text) {
        if (auto self = weak.lock()) {
            self->uploadGameDelayInfo(text);
        }
    });
    if (m_io) {
        detection->init(m_io);
    }
    std::shared_ptr<OutputTransportBase> output = m_createOutput ? m_createOutput(endpoint) : nullptr;
    auto child = std::make_shared<FlowSession>(m_io, detection, output);
    if (!output) {
        // The key stays free: a later call tries again.
        KV_LOG_ERROR("create %s game detection failed.", key.c_str());
        return;
    }
    child->bind();
    detection->setDivertType(endpoint->divertType());
    detection->uploadUdp(nullptr, endpoint);
    m_childSessions.emplace(key, std::move(child));
}

void FlowSession::uploadGameDelayInfo(const std::string& text)
{
    Singleton<EventUpLoad>::instance()->upload(0, "GAME_DELAY_INFO", text);
}

// With drop the children are closed and let go. Without it they are cancelled but put back, so
// their addresses stay taken and startGameDetection does not begin again for them.
void FlowSession::endChildSessions(bool drop)
{
    // Moved out first: a child's end may reach back into this session.
    auto children = std::move(m_childSessions);
    m_childSessions.clear();
    for (auto& [address, child] : children) {
        if (drop) {
            child->close();
        } else {
            child->cancel();
        }
    }
    if (!drop) {
        m_childSessions = std::move(children);
    }
}

void FlowSession::stopTimers()
{
    // Pointers to the members are walked so that reset clears the members themselves. Halting has
    // to come before it: a pending probe reply wait holds its own reference to the timer, and
    // clearing the member alone would not stop that loop.
    for (std::shared_ptr<AsioTimer>* timer : {&m_echoTimer, &m_probeReplyTimer, &m_closeTimer}) {
        if (*timer) {
            (*timer)->halt();
            timer->reset();
        }
    }
}

} // namespace kvproxy
