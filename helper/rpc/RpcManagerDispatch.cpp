// The hand-over manager's decisions for a new flow: what the first bytes named (host, protocol)
// and the game's rules decide for a TCP flow, after resolving its host through the tunnel where
// the rules send the name there; the divert action of a UDP or ICMP flow; and the sessions that
// join each flow's input to the output the message hub gives for its divert type.
#include <arpa/inet.h>

#include <algorithm>
#include <exception>

#include <boost/asio/ip/address_v4.hpp>

#include "client/IntermediaryBase.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "dispatcher/DefaultDispatcher.h"
#include "divert/packetFilter.h"
#include "dns/dnsParser.h"
#include "protocol/ProtocolFilter.h"
#include "protocol/RulerDivert.h"
#include "rpc/FlowDispatch.h"
#include "rpc/FlowDiverters.h"
#include "rpc/RpcManager.h"
#include "rpc/RpcTcp.h"
#include "rpc/RpcUdp.h"
#include "rpc/TunnelQuestion.h"
#include "session/FlowSession.h"
#include "session/QuestionWait.h"
#include "session/SessionClock.h"

namespace kvproxy {

namespace {

// These are the protocol numbers of the IP header. They go into the endpoint records, where the
// rules and the message hub can tell a TCP, UDP or ICMP flow by them.
constexpr uint8_t kProtocolTcp = 6;
constexpr uint8_t kProtocolUdp = 17;
constexpr uint8_t kProtocolIcmp = 1;
constexpr uint16_t kDnsPort = 53;
// The engine's own virtual gateway: echoes to it are answered by the relay's loopback.
constexpr uint32_t kVirtualGateway = 0x0A0A0A01;
constexpr uint32_t kLoopback = 0x7F000001;

bool isAddressText(const std::string& host)
{
    in_addr parsed{};
    in6_addr parsed6{};
    return inet_pton(AF_INET, host.c_str(), &parsed) == 1 || inet_pton(AF_INET6, host.c_str(), &parsed6) == 1;
}

// An endpoint with address and port 0, used as the source of a flow where only the protocol and
// the divert type matter to the rules.
std::shared_ptr<EndPointAdapter> placeholder(uint8_t protocol, const std::string& divertType)
{
    return std::make_shared<EndPointAdapter>(0, 0, protocol, divertType, 0, 0);
}

// The fixed-address exchange: a destination among the configured addresses goes to their
// replacement (none configured: nothing changes).
void exchangeFixedAddress(EndPointAdapter& destination)
{
    const ClientConfig& config = Singleton<ClientConfigure>::instance()->defaultConfig();
    const std::vector<uint32_t>& exchanged = config.m_rpcExchangedAddresses;
    // A replacement of 0 means none is configured, so it is tested first and the address list is
    // not searched at all.
    if (config.m_rpcExchangeReplacement == 0 ||
        std::find(exchanged.begin(), exchanged.end(), destination.ipv4HostOrder()) == exchanged.end()) {
        return;
    }
    const std::string replacement = boost::asio::ip::address_v4(config.m_rpcExchangeReplacement).to_string();
    KV_LOG_DEBUG("Original ip:%s will be exchanged to %s", destination.addressText().c_str(), replacement.c_str());
    // The caller's endpoint is changed in place, so the dispatch that follows and the output
    // opened for the flow both go by the replacement.
    destination.setIpv4HostOrder(config.m_rpcExchangeReplacement);
    KV_LOG_DEBUG("New endpoint ip:%s", destination.addressPortText().c_str());
}

} // namespace

// ---- TCP -------------------------------------------------------------------------------------

void RpcManager::createTcpSessionCallback(const EndPoint& destination, const std::string& host,
                                          const std::string& protocol, const std::shared_ptr<RpcTcp>& transport)
{
    // The flow takes one of three ways. Without a usable host it is dispatched by its address;
    // with an address literal the literal becomes the destination; with a name the rules choose
    // between the handed-over address, a remembered answer and a question through the tunnel. Only
    // the last way finishes later, in onTunnelAnswer.
    const uint32_t gameId = destination->gameId();
    KV_LOG_DEBUG("create tcp session callback, the host may be %s.applicationProtocol:%s.", host.c_str(),
                 protocol.c_str());
    if (transport->isClosed()) {
        return; // the component left while the first bytes were awaited
    }
    // tcpDispatch reports a refusal but leaves the transport open, so each dispatch made here goes
    // through this lambda. It captures by reference and must not outlive the call; the tunnel path
    // therefore closes the transport itself.
    auto refuseUnless = [&](bool made) {
        if (!made) {
            transport->close();
        }
    };
    // A "BT" flow keeps the destination it was handed over with even when a host was found, and
    // the host still goes on to tcpDispatch. This is the only branch that applies the
    // fixed-address exchange.
    if (host.empty() || protocol == "BT") {
        exchangeFixedAddress(*destination);
        refuseUnless(tcpDispatch(destination, transport, protocol, host));
        return;
    }
    const uint64_t now = sessionClock();
    if (isAddressText(host)) {
        in_addr parsed{};
        if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) {
            // An IPv6 literal: the flow keeps its destination and goes by it.
            refuseUnless(tcpDispatch(destination, transport, protocol, std::string()));
            return;
        }
        m_resolvedHosts[host] = ResolvedHost{ntohl(parsed.s_addr), now + kResolvedHostTtl};
    } else {
        const bool dispatched = dispatchFlag(gameId);
        std::shared_ptr<dispatcher::DefaultDispatcher> rules = dispatcherOf(gameId);
        // The game's dispatcher answers only when the dispatch flag is set and a dispatcher is
        // held; otherwise the action comes from lookUpDomainAction. It decides here whether the
        // name needs an answer from the tunnel, and how that question is sent.
        const std::string action = dispatched && rules ? dispatcher::DispatchDnsRequest(rules, host, nullptr, gameId)
                                                       : lookUpDomainAction(host, gameId);
        KV_LOG_DEBUG("the DNS request of the domain:%s is shunted into %s, searched from dns manager. %d", host.c_str(),
                     action.c_str(), dispatched ? 1 : 0);
        // For these two actions the handed-over address is good enough and no question is asked.
        // The action itself is not applied here: tcpDispatch decides the flow from the destination
        // and the host.
        if (action == "local" || action == "block") {
            KV_LOG_DEBUG("the domain:%s don't need reanalyze.", host.c_str());
            refuseUnless(tcpDispatch(destination, transport, protocol, host));
            return;
        }
        auto known = m_resolvedHosts.find(host);
        // The expiry second itself no longer counts. An answer learnt at clock 1000 expires at
        // 1300: a flow at 1299 reuses it, a flow at 1300 asks again.
        if (known == m_resolvedHosts.end() || known->second.expires <= now) {
            resolveThroughTunnel(destination, host, protocol, transport, action);
            return;
        }
    }
    // The entry exists on both ways to this line, either just stored for a literal or just found
    // unexpired for a name. Reaching it without one would make operator[] insert an empty entry,
    // and the flow would go to address 0.
    const ResolvedHost& resolved = m_resolvedHosts[host];
    KV_LOG_DEBUG("The host %s in %s will be converted into %s, old type:%s.", host.c_str(),
                 destination->addressText().c_str(), boost::asio::ip::address_v4(resolved.address).to_string().c_str(),
                 destination->divertType().c_str());
    destination->setIpv4HostOrder(resolved.address);
    // The divert type so far belongs to the old address, so the rules are matched again for the
    // new one. The return value is not used: the flow goes on by the type held in the destination.
    // The game id is copied because matchOutTag takes it by reference.
    if (!dispatchFlag(gameId)) {
        uint32_t game = gameId;
        matchOutTag(placeholder(kProtocolTcp, "tunnel"), destination, game, destination->m_isGame);
        KV_LOG_DEBUG("new client endpoint is %s, new type:%s", destination->addressPortText().c_str(),
                     destination->divertType().c_str());
    }
    // A literal is passed on as an empty host, so it is not offered to the rules as if it were a
    // domain name.
    refuseUnless(tcpDispatch(destination, transport, protocol, isAddressText(host) ? std::string() : host));
}

void RpcManager::resolveThroughTunnel(const EndPoint& destination, const std::string& host, const std::string& protocol,
                                      const std::shared_ptr<RpcTcp>& transport, const std::string& action)
{
    // Held weakly, so that a pending question does not keep the manager alive. If the manager is
    // gone when the wait ends, the answer is dropped.
    std::weak_ptr<RpcManager> weak = weak_from_this();
    auto wait =
        std::make_shared<QuestionWait>(host, [weak, destination, host, protocol, transport](const BufferPtr& answer) {
            if (auto self = weak.lock()) {
                self->onTunnelAnswer(destination, host, protocol, transport, answer);
            }
        });
    const AskedQuestion asked = askThroughTunnel(
        m_ioContext, m_intermediary.get(),
        TunnelQuestion{host, action, destination->gameId(), destination->m_isGame, kTunnelQuestionProgram, {}},
        [wait](const BufferPtr& answer) { wait->answer(answer); });
    // Tested before the missing session below, because the two end differently: a question that
    // cannot be asked lets the flow go on, while a missing session closes it.
    if (asked.unaskable) {
        // No answer can come for it: the flow goes on at once with the destination it was handed
        // over with, as after an answer that is no DNS.
        onTunnelAnswer(destination, host, protocol, transport, BufferPtr());
        return;
    }
    // With no session there is nothing to watch, and the flow would stay undecided with its
    // connection open, so it is refused at once.
    if (!asked.session) {
        transport->close();
        return;
    }
    // The question's own session is kept in the UDP table, so udpSessionCount includes it although
    // the flow that waits for it is TCP.
    storeSessionByHandle(m_udpSessions, m_nextUnhandledKey, asked.session->getOutputHandle(), asked.session);
    // An answer that does not come in time, or a question whose tunnel fails, lets the flow go
    // on the same way.
    m_questionWaits.watch(wait, asked.session);
}

void RpcManager::onTunnelAnswer(const EndPoint& destination, const std::string& host, const std::string& protocol,
                                const std::shared_ptr<RpcTcp>& transport, const BufferPtr& answer)
{
    if (answer) {
        KV_LOG_DEBUG("The request resolved by tunnel of domain:%s has been returned, length is %d.", host.c_str(),
                     static_cast<int>(answer->size()));
    }
    // The component may have closed the connection while the question was out. The flow then ends
    // here, and the answer is not remembered for later flows either.
    if (transport->isClosed()) {
        return;
    }
    const uint32_t gameId = destination->gameId();
    if (answer && DnsParser().isValidPacket(answer->data(), static_cast<uint32_t>(answer->size()))) {
        const std::string oldAddress = destination->addressText();
        const std::string oldType = destination->divertType();
        uint32_t game = gameId;
        if (std::shared_ptr<PacketFilter> filter = filterOf(game)) {
            // This is a second pointer to the same endpoint, not a copy of it. What filterDns
            // writes into the endpoint shows in destination, which the log line, the remembered
            // answer and the dispatch below all read.
            EndPoint record = destination;
            filter->filterDns(answer->data(), static_cast<uint32_t>(answer->size()), record);
        } else {
            KV_LOG_ERROR("game %d filter is nullptr, block dns", static_cast<int>(game));
        }
        KV_LOG_DEBUG("This is DNS re-analyzed, original ip:%s type:%s will be converted into new ip:%s, type:%s",
                     oldAddress.c_str(), oldType.c_str(), destination->addressText().c_str(),
                     destination->divertType().c_str());
        // The key is the host alone, without the game id, so a later flow of any game that names
        // this host can use the address. An expired entry is overwritten here.
        m_resolvedHosts[host] = ResolvedHost{destination->ipv4HostOrder(), sessionClock() + kResolvedHostTtl};
    } else if (answer) {
        KV_LOG_ERROR("The response is not dns.");
    }
    // Without an answer (none came, or none can) the flow keeps the destination it was handed
    // over with.
    if (!dispatchFlag(gameId)) {
        uint32_t game = gameId;
        matchOutTag(placeholder(kProtocolTcp, "tunnel"), destination, game, destination->m_isGame);
        KV_LOG_DEBUG("new client endpoint is %s, new type:%s", destination->addressPortText().c_str(),
                     destination->divertType().c_str());
    }
    // createTcpSessionCallback has usually returned long before this point, so its refusal
    // handling cannot help and the transport is closed here.
    if (!tcpDispatch(destination, transport, protocol, host)) {
        transport->close();
    }
}

bool RpcManager::tcpDispatch(const EndPoint& destination, const std::shared_ptr<RpcTcp>& transport,
                             const std::string& protocol, std::string host)
{
    // Decides in a fixed order: protocol rulers, then the local services, then the game's
    // dispatcher. False means the flow is refused; closing the transport is left to the caller.
    const uint32_t gameId = destination->gameId();
    const EndPoint routingSource = placeholder(kProtocolTcp, "local");
    EndPoint realDestination;
    // A ruler match ends the decision: neither the local services nor the dispatcher see the flow.
    // realDestination is still empty then, so createTcpSession registers no local port for it.
    if (divertByRuler(*destination, protocol, true)) {
        return createTcpSession(destination, transport, realDestination);
    }
    // A realDestination set by this call tells the code below that a local service took the flow.
    // A non-zero flag on the destination then marks the HTTP filter, and m_cdnOptimizer marks the
    // CDN optimizer.
    divertToLocalService(m_httpFilterDiverter.get(), m_cdnOptimizer.get(), gameId, host, protocol, destination,
                         realDestination);
    std::shared_ptr<dispatcher::DefaultDispatcher> rules = dispatcherOf(gameId);
    if (!rules) {
        if (dispatchFlag(gameId)) {
            // Rules that ask for a dispatcher the document could not give: nothing decides the
            // flow, so it does not go out.
            KV_LOG_ERROR("game %d has no dispatcher, tcp %s refused", static_cast<int>(gameId),
                         destination->addressPortText().c_str());
            return false;
        }
        // Without the dispatch flag there is no further rule to ask: the divert type already in
        // the destination decides, and createTcpSession acts on it.
        return createTcpSession(destination, transport, realDestination);
    }
    if (realDestination) {
        realDestination->m_isGame = destination->m_isGame;
        realDestination->setGameId(gameId);
        if (destination->flag() != 0) {
            // The HTTP filter's service carries the flow whatever the dispatcher says of the real
            // destination; its verdict stays in that record for the service to learn.
            static constexpr DispatchLines kOrigin{"start tcp dispatch,get host by map %s:%s",
                                                   "orgin tcp dispatch %s next step %d divert %s", "%s"};
            dispatchFlow(rules, kOrigin, routingSource, realDestination, nullptr, host);
        } else if (destination->m_cdnOptimizer) {
            KV_LOG_DEBUG("origin tcp dispatch %s to cdn optimizer", realDestination->addressPortText().c_str());
        }
        return createTcpSession(destination, transport, realDestination);
    }
    static constexpr DispatchLines kLines{"start tcp dispatch,get host by map %s:%s",
                                          "tcp dispatch %s, next step %d divert %s", "dispatch end the session tcp %s"};
    auto outbound = dispatchFlow(rules, kLines, routingSource, destination, nullptr, host);
    // The flags are a bit mask, so the block bit is tested by itself. A null outbound has no
    // verdict to give, and the session then goes by the destination's divert type.
    if (outbound && (outbound->flags & dispatcher::OUTBOUND_BLOCK)) {
        return false;
    }
    return createTcpSession(destination, transport, realDestination);
}

bool RpcManager::createTcpSession(const EndPoint& destination, const std::shared_ptr<RpcTcp>& transport,
                                  const EndPoint& realDestination)
{
    const std::string divertType = destination->divertType();
    KV_LOG_DEBUG("create tcp session:%s, type:%s", destination->addressPortText().c_str(), divertType.c_str());
    // A block verdict that exists only as a divert type takes effect here. The callers above
    // ignore what matchOutTag returns, so without this test such a flow would be given an output.
    if (divertType == "block") {
        return false;
    }
    std::shared_ptr<OutputTransportBase> output =
        outputFor(destination, EndPointAdapter(0, 0, kProtocolTcp, divertType, 0, 0));
    if (!output || !transport) {
        KV_LOG_ERROR("[tcp]: transporter get or seesion get failed ! game_id:%d",
                     static_cast<int>(destination->gameId()));
        return false;
    }
    transport->setDivertType(divertType);
    auto session = std::make_shared<FlowSession>(m_ioContext, transport, output);
    // Input and output are joined and the session is stored before startRead below. Reading
    // releases the bytes held back while the flow was decided, and they need a bound session to
    // travel through.
    session->bind();
    storeSessionByHandle(m_tcpSessions, m_nextUnhandledKey, output->nativeHandle(), session);
    transport->startRead(); // bytes kept while the flow was decided go first
    if (destination->flag() != 0 && realDestination) {
        // The HTTP filter's service learns the flow's real destination by this output's local port.
        std::weak_ptr<RpcManager> weak = weak_from_this();
        // The callback serves both to add a port and to remove it, as its second argument says.
        // Its own endpoint argument is ignored in favour of the captured realDestination. The
        // manager is held weakly because the output belongs to a session that the manager itself
        // keeps.
        output->setLocalPortCallback([weak, realDestination](uint16_t port, bool remove, const EndPoint&) {
            if (auto self = weak.lock()) {
                self->updateLocalPort(port, remove, realDestination);
            }
        });
    }
    return true;
}

std::shared_ptr<OutputTransportBase> RpcManager::outputFor(const EndPoint& destination, EndPointAdapter source)
{
    if (!m_intermediary) {
        return nullptr;
    }
    EndPointAdapter remote(*destination);
    return m_intermediary->onDataMessage(remote, source, destination->gameId());
}

// ---- UDP and ICMP ----------------------------------------------------------------------------

RpcDatagramHost::Transports RpcManager::createUdpSessionCallback(const BufferPtr& datagram,
                                                                 const boost::asio::ip::udp::endpoint& endpoint,
                                                                 uint32_t gameId, uint8_t isGame)
{
    const EndPoint source = placeholder(kProtocolUdp, "tunnel");
    // The endpoint must hold an IPv4 address, since to_v4 throws for any other. to_uint gives host
    // byte order, as the endpoint record expects.
    auto destination = std::make_shared<EndPointAdapter>(endpoint.address().to_v4().to_uint(), endpoint.port(),
                                                         kProtocolUdp, "tunnel", 0, 0);
    destination->setGameId(gameId);
    destination->m_isGame = isGame != 0 ? 1 : 0;
    std::string action = "tunnel";
    // A copy that the calls below may change. Only the log line reads it afterwards; the
    // destination keeps the game id the datagram came with.
    uint32_t game = gameId;
    // DNS requests are filtered whether or not the game uses a dispatcher. For other ports a set
    // dispatch flag leaves the action at "tunnel", and the verdict falls in udpDispatch. Of the
    // action, only "block" is acted on here.
    if (endpoint.port() == kDnsPort) {
        action = filterDnsRequest(datagram->data(), static_cast<uint32_t>(datagram->size()), kDnsPort, game);
    } else if (!dispatchFlag(gameId)) {
        action = matchOutTag(source, destination, game, destination->m_isGame);
    }
    if (action == "block") {
        return Transports();
    }
    KV_LOG_DEBUG("create udp session, session type:%s, game id:%d", action.c_str(), static_cast<int>(game));
    return udpDispatch(source, destination, datagram);
}

RpcDatagramHost::Transports RpcManager::udpDispatch(const EndPoint& source, const EndPoint& destination,
                                                    const BufferPtr& payload)
{
    // The protocol is recognised from the flow's first datagram, whereas for TCP the caller
    // already names it. As there, a ruler match comes before any dispatcher.
    const std::string ruler = Singleton<ProtocolFilter>::instance()->matchProtocol(payload, kProtocolUdp);
    if (divertByRuler(*destination, ruler, false)) {
        return createUdpSession(destination, source);
    }
    if (!dispatchFlag(destination->gameId())) {
        return createUdpSession(destination, source);
    }
    static constexpr DispatchLines kLines{"start udp dispatch, get host by map %s:%s",
                                          "udp dispatch %s, next step %d divert %s", "dispatch end the session udp %s"};
    auto outbound =
        dispatchFlow(dispatcherOf(destination->gameId()), kLines, source, destination, payload, std::string());
    if (outbound && (outbound->flags & dispatcher::OUTBOUND_BLOCK)) {
        return Transports();
    }
    Transports made = createUdpSession(destination, source);
    // A verdict that asks for a deeper check sends the next dispatcher back with the transports.
    // It is set only when an output was made, so a refused flow returns wholly empty.
    if (made.output && outbound && (outbound->flags & dispatcher::OUTBOUND_DEEP_CHECK)) {
        made.next = outbound->nextDispatcher;
    }
    return made;
}

RpcDatagramHost::Transports RpcManager::createUdpSession(const EndPoint& destination, const EndPoint& source)
{
    KV_LOG_DEBUG("create udp session:src %s to dst %s, type:%s", source->addressPortText().c_str(),
                 destination->addressPortText().c_str(), destination->divertType().c_str());
    if (destination->divertType() == "block") {
        return Transports();
    }
    // Unlike createTcpSession, this makes no FlowSession and stores nothing: the two ends go back
    // to the caller. The output is asked for first, and without one no input is built.
    Transports made;
    made.output = outputFor(destination, *source);
    if (!made.output) {
        return Transports();
    }
    std::weak_ptr<RpcManager> weak = weak_from_this();
    made.input = std::make_shared<RpcUdp>(destination->udpEndpoint(), [weak](const uint8_t* bytes, size_t length) {
        if (auto self = weak.lock()) {
            self->onDnsResponse(bytes, length);
        }
    });
    made.input->setDivertType(destination->divertType());
    return made;
}

RpcDatagramHost::Transports RpcManager::createIcmpSessionCallback(const BufferPtr& datagram,
                                                                  const boost::asio::ip::udp::endpoint& endpoint,
                                                                  uint32_t gameId, uint8_t isGame)
{
    KV_LOG_DEBUG("rpc manager icmp bind callback, game id:%d, remote:%s", static_cast<int>(gameId),
                 endpoint.address().to_string().c_str());
    const EndPoint source = placeholder(kProtocolIcmp, "tunnel");
    auto destination = std::make_shared<EndPointAdapter>(endpoint.address().to_v4().to_uint(), endpoint.port(),
                                                         kProtocolIcmp, "tunnel", 0, 0);
    destination->setGameId(gameId);
    destination->m_isGame = isGame;
    if (!dispatchFlag(gameId)) {
        uint32_t game = gameId;
        // The verdict must be read before the type is set to "tunnel" below, which overwrites it.
        // createIcmpSession does not test for "block", so a blocked echo has to stop here.
        if (matchOutTag(source, destination, game, isGame) == "block") {
            return Transports();
        }
        // Echoes that would go straight out go through the relay: the direct path has no ICMP.
        destination->setDivertType("tunnel");
    }
    return icmpDispatch(source, destination, datagram);
}

RpcDatagramHost::Transports RpcManager::icmpDispatch(const EndPoint& source, const EndPoint& destination,
                                                     const BufferPtr& payload)
{
    if (!dispatchFlag(destination->gameId())) {
        return createIcmpSession(destination, source);
    }
    // The gateway is kept away from the dispatcher, whose verdict could otherwise block the echo
    // or send it elsewhere than the relay.
    if (destination->ipv4HostOrder() == kVirtualGateway) {
        KV_LOG_DEBUG("gw 10.10.10.1 default to tunnel");
        destination->setDivertType("tunnel");
        return createIcmpSession(destination, source);
    }
    static constexpr DispatchLines kLines{"start icmp dispatch,get host by map %s:%s",
                                          "icmp dispatch %s,next step %d divert %s",
                                          "dispatch end the session icmp %s"};
    auto outbound =
        dispatchFlow(dispatcherOf(destination->gameId()), kLines, source, destination, payload, std::string());
    if (outbound && (outbound->flags & dispatcher::OUTBOUND_BLOCK)) {
        return Transports();
    }
    return createIcmpSession(destination, source);
}

RpcDatagramHost::Transports RpcManager::createIcmpSession(const EndPoint& destination, const EndPoint& source)
{
    // Replies name the address the component pinged.
    const boost::asio::ip::udp::endpoint pinged = destination->udpEndpoint();
    if (destination->ipv4HostOrder() == kVirtualGateway) {
        destination->setIpv4HostOrder(kLoopback);
    }
    KV_LOG_DEBUG("create icmp session:%s, type:%s", destination->addressPortText().c_str(),
                 destination->divertType().c_str());
    Transports made;
    made.output = outputFor(destination, *source);
    if (!made.output) {
        return Transports();
    }
    made.input = std::make_shared<RpcIcmp>(pinged);
    made.input->setDivertType(destination->divertType());
    return made;
}

} // namespace kvproxy
