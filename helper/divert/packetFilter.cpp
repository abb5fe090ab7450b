// The packet filter's decisions: the action of a DNS message (learning from answers) and of a
// new flow, and the table writers the section readers share.
#include "divert/packetFilter.h"

#include <arpa/inet.h>

#include <optional>

#include "common/AddressText.h"
#include "common/ClientConfigure.h"
#include "common/EngineThread.h"
#include "common/FarloLog.h"
#include "common/RouteTable.h"
#include "common/ip/IPv4Addr.h"
#include "divert/DnsResIpToDomain.h"
#include "divert/dnsManager.h"
#include "divert/dnsRoutingSection.h"
#include "divert/domainNameLists.h"
#include "divert/routeManager.h"
#include "domainmatch/HostName.h"
#include "host/domainsHttpIntercept.h"
#include "protocol/ProtocolFilter.h"

namespace kvproxy {
namespace {

// Links two moments of a game's traffic: what a DNS answer teaches and what a later flow to the
// same address gets. filterDns writes each answered address into the address routes, the
// five-tuple rules and the address-to-domain map; routeCallBack reads these back when a flow
// starts, so an answer has to pass through before its flow can benefit. A callback, when
// installed, replaces the table lookups, yet the link and default fallbacks still follow it.
// Tables hold addresses in host byte order, while decoded DNS addresses arrive in network order.
constexpr uint8_t kHostRouteKind = 1;
constexpr uint32_t kModeLocalDns = 10; // no system routes, DNS defaults to "local"
constexpr uint32_t kModeCn2Dns = 2;    // DNS "cn2" falls back to "tunnel" while CN2 is offline

// Asked again for each decision, so a mode or link state changed in the record counts from the
// next packet or flow.
const ClientConfig& gameConfig(uint32_t gameId)
{
    return Singleton<ClientConfigure>::instance()->getGameConfig(gameId);
}

RouteManager::TunSubnet tunSubnet()
{
    const ClientConfigure* config = Singleton<ClientConfigure>::instance();
    return {config->m_tunGW, config->m_tunMask};
}

// "a.b.c.d:port" of an endpoint, for log lines.
std::string endpointText(const EndPointAdapter& endpoint)
{
    return ipv4ToString(endpoint.ipv4HostOrder()) + ":" + std::to_string(endpoint.port());
}

// The values of a flow that the five-tuple rules compare; the game flag is the destination's.
QuintupleFlow flowOf(const EndPointAdapter& source, const EndPointAdapter& destination)
{
    QuintupleFlow flow;
    flow.srcIp = source.ipv4HostOrder();
    flow.srcPort = source.port();
    flow.destIp = destination.ipv4HostOrder();
    flow.destPort = destination.port();
    flow.protocol = destination.transportProtocol();
    flow.gameFlow = destination.m_isGame != 0;
    return flow;
}

} // namespace

PacketFilter::PacketFilter(std::shared_ptr<boost::asio::io_context> context, uint32_t game)
    : PacketFilter(std::move(context), game, Hooks{})
{
}

// The tunnel subnet and the table index are read from ClientConfigure here, once, so its values
// must be in place before a filter is built.
PacketFilter::PacketFilter(std::shared_ptr<boost::asio::io_context> context, uint32_t game, Hooks hooks)
    : routeManager(std::make_shared<RouteManager>(tunSubnet())), dnsManager(std::make_shared<DnsManager>()),
      quintupleRouteManager(std::make_shared<QuintupleRouteManager>()),
      routeAdapter(hooks.routeTarget, Singleton<ClientConfigure>::instance()->m_tableIndex),
      ioContext(std::move(context)), gameId(game), hostsResolver(std::move(hooks.hostsResolver))
{
}

PacketFilter::~PacketFilter()
{
    // Has to precede the resets, since it reaches the tables through these pointers. An earlier
    // explicit release() does no harm: the second pass clears empty tables and skips what is
    // already null.
    release();
    routeManager.reset();
    dnsManager.reset();
    quintupleRouteManager.reset();
    ioContext.reset();
}

void PacketFilter::release()
{
    assertEngineThread();
    if (dnsManager) {
        dnsManager->clear();
    }
    if (routeManager) {
        routeManager->clear();
    }
    if (quintupleRouteManager) {
        quintupleRouteManager->clear();
    }
    if (domainsModify) {
        // The overrides' lookup holds its own reference to the DNS manager, so they are stopped
        // before being dropped. The null pointer also lets initDomainsModify build a new set, as
        // it returns early while one exists.
        domainsModify->stop();
        domainsModify.reset();
    }
    if (httpIntercept) {
        httpIntercept->clear();
        httpIntercept.reset();
    }
    Singleton<ProtocolFilter>::instance()->removeGame(gameId);
}

std::string PacketFilter::lookUpDomainAction(const std::string& domain, bool isRequest, bool& usedDefault)
{
    // An installed callback has the last word: even an empty answer is not followed by a look into
    // the DNS manager.
    if (domainActionCallback) {
        return domainActionCallback(domain, isRequest, usedDefault);
    }
    return dnsManager->lookUpDomain(domain, isRequest, usedDefault);
}

std::string PacketFilter::filterDns(uint8_t* payload, uint32_t length, EndPoint& endpoint)
{
    assertEngineThread();
    std::string action;
    DnsMessage message;
    bool learned = false;
    uint32_t learnedAddress = 0; // host byte order
    // The null test comes first, so the parser is not handed a null payload. A rejected packet
    // gets "local" outright, without the mode-dependent defaults.
    if (payload == nullptr || !dnsParser.isValidPacket(payload, length)) {
        KV_LOG_DEBUG("illegal DNS packet.");
        action = "local";
    } else {
        message = dnsParser.decode(payload, length); // the codec logs a message it cannot read
        const std::string& domain = message.domain;
        bool usedDefault = false;
        if (domain.empty()) {
            // Nothing to learn; the defaults below decide.
        } else if (message.isQuery) {
            action = lookUpDomainAction(domain, true, usedDefault);
            KV_LOG_DEBUG("%s request to %s", domain.c_str(), action.c_str());
        } else {
            // Rewrite keys were stored through the same normalization, so an answer for "A.Test"
            // finds the entry written for "a.test".
            auto replacement = dnsResponseReplaceMap.find(Router::NormalizeHostName(domain));
            if (replacement != dnsResponseReplaceMap.end()) {
                dnsParser.replaceAnswerAddress(payload, length, &replacement->second);
                // The payload and the decoded list must change together: the game receives the
                // first, while everything below learns from the second. Without this the tables
                // would describe addresses the game never saw.
                message.addresses.assign(1, replacement->second);
            }
            if (httpIntercept) {
                httpIntercept->addDomainIp(domain, message.addresses);
            }
            ProtocolFilter* protocolFilter = Singleton<ProtocolFilter>::instance();
            const DelayRange delay = protocolFilter->getDomainDelay(gameId, domain);
            action = lookUpDomainAction(domain, false, usedDefault);
            DnsResIpToDomain* ipToDomain = Singleton<DnsResIpToDomain>::instance();
            for (uint32_t address : message.addresses) {
                ipToDomain->addDomain(ntohl(address), std::string(domain));
            }
            // Judged before the defaults are filled in. An empty action still asks for routes,
            // which fits the "tunnel" it becomes later; where it would become "local", in mode 10,
            // the first test already rules routes out.
            const bool systemRoutes = gameConfig(gameId).m_mode != kModeLocalDns && action != "local";
            for (uint32_t address : message.addresses) {
                const uint32_t hostOrder = ntohl(address);
                if (systemRoutes) {
                    routeAdapter.addRouteIpv4(kHostRouteKind, address);
                }
                KV_LOG_DEBUG("%s response %s to %s", domain.c_str(), ipv4ToString(hostOrder).c_str(), action.c_str());
                quintupleRouteManager->resolveDomain(hostOrder, domain);
                // Stored as looked up, ahead of the fallbacks below. A "cn2" learned while the
                // link is down is thus not frozen as "tunnel"; routeCallBack checks the link when
                // the flow starts.
                routeManager->addDnsRoute(hostOrder, action);
                if (delay.lower != 0) {
                    protocolFilter->addDelayIp(gameId, hostOrder, delay);
                }
            }
            if (!message.addresses.empty()) {
                learned = true;
                learnedAddress = ntohl(message.addresses.back());
            }
        }
        const ClientConfig& config = gameConfig(gameId);
        if (action.empty()) {
            action = config.m_mode == kModeLocalDns ? "local" : "tunnel";
        }
        if (config.m_mode == kModeCn2Dns && action == "cn2" && !config.m_cn2Connected) {
            action = "tunnel";
        }
    }
    if (endpoint) {
        if (learned && learnedAddress != 0 && learnedAddress != endpoint->ipv4HostOrder()) {
            endpoint->setIpv4HostOrder(learnedAddress);
        }
        if (!message.domain.empty()) {
            endpoint->setDnsName(message.domain);
        }
        endpoint->setDivertType(action);
    }
    return action;
}

std::string PacketFilter::routeCallBack(const EndPoint& source, const EndPoint& destination)
{
    assertEngineThread();
    // A missing endpoint gets the default action, and no divert type is recorded on the other one.
    if (!source || !destination) {
        return "tunnel";
    }
    std::string action;
    if (dnsRouteCallback) {
        const QuintupleFlow flow = flowOf(*source, *destination);
        QuintupleRule key;
        key.srcIp = flow.srcIp;
        key.srcPort = flow.srcPort;
        key.destIp = flow.destIp;
        key.destPort = flow.destPort;
        key.protocol = flow.protocol;
        key.specificity = 0;
        action = dnsRouteCallback(key, true);
        KV_LOG_DEBUG("routeCallBack lookUpDnsRoute ip %s to %s", endpointText(*destination).c_str(), action.c_str());
    } else {
        // A five-tuple match is final: it outranks the address table and returns before the link
        // fallbacks and the domain lookup.
        action = quintupleRouteManager->lookUpRoute(flowOf(*source, *destination),
                                                    Singleton<ClientConfigure>::instance()->m_isExclusiveNode);
        if (!action.empty()) {
            KV_LOG_DEBUG("tuple lookUpRoute ip %s to %s", endpointText(*destination).c_str(), action.c_str());
            destination->setDivertType(action);
            return action;
        }
        // Only the destination address counts here; ports and protocol matter to the five-tuple
        // rules alone.
        action = routeManager->lookUpRoute(destination->ipv4HostOrder());
    }
    const ClientConfig& config = gameConfig(gameId);
    // The download path's switch is the engine's, kept in the default record; its link is the game's.
    const bool downloadEnabled = Singleton<ClientConfigure>::instance()->defaultConfig().m_cn2DownloadEnabled;
    // Both the engine's switch and the game's link must be up. Enabled but disconnected gives
    // "local", whereas a lost "cn2" link gives "tunnel" below.
    if (action == "cn2_download" && (!downloadEnabled || !config.m_cn2DownloadConnected)) {
        action = "local";
        KV_LOG_DEBUG("cn2 download is down, ip %s to local, game id:%u", endpointText(*destination).c_str(), gameId);
    }
    if (action == "cn2" && !config.m_cn2Connected) {
        action = "tunnel";
    }
    // Covers an empty answer from the callback as well as from a table without a default.
    if (action.empty()) {
        action = "tunnel";
    }
    // Finds the name filterDns recorded for this address; without one, the endpoint's dnsName
    // stays as it was.
    std::string domain = Singleton<DnsResIpToDomain>::instance()->getDomain(destination->ipv4HostOrder());
    if (!domain.empty()) {
        destination->setDnsName(std::move(domain));
    }
    destination->setDivertType(action);
    return action;
}

void PacketFilter::setIpVector(const std::string& action, const std::set<std::string>& addresses)
{
    // One text the table cannot take (a host name among relay addresses, say) is logged and
    // passed over: stopping there would leave the texts after it without their entries, and
    // relay traffic would loop into the tunnel.
    kvproxy::setIpVector(*routeManager, action, addresses);
}

void PacketFilter::setDnsVector(const std::string& action, const std::set<std::string>& domains, bool isRequest)
{
    kvproxy::setDnsVector(*dnsManager, action, domains, isRequest);
}

void PacketFilter::initMmdb()
{
    // One geoip database serves every game: the start document names it, in the main record.
    const std::string& path = Singleton<ClientConfigure>::instance()->defaultConfig().m_mmdbPath;
    if (!path.empty()) {
        routeManager->openMmdb(path);
    }
}

void PacketFilter::addGatewayIcmpRule()
{
    const std::string gateway = getDefaultGateway();
    // An unknown or unreadable gateway adds no rule, so its ICMP is decided like other traffic.
    if (gateway.empty()) {
        return;
    }
    const std::optional<uint32_t> address = IPv4::readAddress(gateway);
    if (!address) {
        KV_LOG_DEBUG("default gateway %s not usable: not an IPv4 address", gateway.c_str());
        return;
    }
    QuintupleRule rule;
    rule.destIp = *address;
    rule.protocol = 1; // ICMP
    rule.specificity = 1;
    rule.exclusiveAction = 2;
    rule.action = "local";
    rule.isGame = 0;
    quintupleRouteManager->addRoute(rule);
}

std::string PacketFilter::getDefaultDnsAction(const JsonValue& divertDocument)
{
    return defaultDnsAction(divertDocument);
}

std::string PacketFilter::getDefaultRouteAction(const JsonValue& divertDocument)
{
    return defaultRouteAction(divertDocument);
}

} // namespace kvproxy
