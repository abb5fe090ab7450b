// Main dispatcher: construction from the divert object, the two-pass dispatch and the cn2 switch
// that falls back to "local"/"tunnel" while a game's cn2 paths are down.
#include "dispatcher/DefaultDispatcher.h"

#include "client/EndPointAdapter.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/JsonLookup.h"
#include "common/Singleton.h"
#include "dispatcher/OutboundEntries.h"
#include "dispatcher/proxy/OutboundCreators.h"
#include "dispatcher/router/DefaultConfigParser.h"
#include "dispatcher/router/RoutingConfigParser.h"
#include "dispatcher/router/SingleMmdbAdapterWrapper.h"

namespace dispatcher {
namespace {

// Builds the main dispatcher from the divert configuration and applies its routes to flows. The
// constructor fills the outbound manager, links parsers into a chain that fills one routing
// config, and makes the router from it last. An early return leaves the router null, and the
// dispatch methods then only log. Otherwise they take a route, pass the outbound context to the
// handler of its tag and finally replace a cn2 divert type whose path is down. DispatchDnsRequest
// wraps a DNS lookup as such a flow and returns the resulting divert type.
bool hasNonEmptyString(const rapidjson::Value& object, const char* name)
{
    auto it = object.FindMember(name);
    return it != object.MemberEnd() && it->value.IsString() && it->value.GetStringLength() > 0;
}

// The result points into the caller's document and lives no longer than it. RapidJSON has separate
// types for true and false, so one call can't ask for a boolean.
const rapidjson::Value* memberOfType(const rapidjson::Value& object, const char* name, rapidjson::Type type)
{
    auto it = object.FindMember(name);
    return it != object.MemberEnd() && it->value.GetType() == type ? &it->value : nullptr;
}

} // namespace

DefaultDispatcher::DefaultDispatcher(const rapidjson::Value& divert)
{
    initMmdb();
    m_manager = std::make_shared<OutboundManager>();
    auto config = std::make_shared<RoutingConfig>();
    const rapidjson::Value empty;
    // This head gives the chain a fixed start, so the routing parser can be left out without a
    // special case. The empty value is declared before it and is therefore destroyed after it.
    auto head = std::make_shared<NonConfigParser>(empty, m_manager);
    std::shared_ptr<BaseRoutingConfigParser> tail = head;
    registerCreators();
    // The parsers copy the document and the outbounds write entries out, both recursively: a
    // hostile document nested thousands of levels deep (in any key) would run the stack out.
    if (!kvproxy::json::depthWithin(divert)) {
        KV_LOG_ERROR("dispatcher config nested deeper than %zu levels, refused", kvproxy::kMaxJsonDepth);
        return;
    }
    if (!divert.IsObject()) {
        KV_LOG_ERROR("all configuration needs to specify a default value! %d,%d,%d", 0, 0, 0);
        return;
    }

    const rapidjson::Value* dispatcherConfig = memberOfType(divert, "dispatcher", rapidjson::kObjectType);
    if (dispatcherConfig != nullptr) {
        if (memberOfType(*dispatcherConfig, "outbounds", rapidjson::kArrayType) != nullptr) {
            // Runs before the check of the three default handlers, so a configuration without one
            // of them still leaves outbounds in the manager, but no router to reach them.
            parseOutbounds(*dispatcherConfig);
        } else {
            KV_LOG_ERROR("Dispatcher config no outbounds");
        }
    }

    const bool routingHandler = hasNonEmptyString(divert, "defaultRoutingHandler");
    const bool dnsHandler = hasNonEmptyString(divert, "defaultDnsHandler");
    const bool domainHandler = hasNonEmptyString(divert, "defaultDomainHandler");
    if (!routingHandler || !dnsHandler || !domainHandler) {
        // Prints 1 for a handler that is present and 0 for one that is missing, empty or not a
        // string: "1,0,1" means that defaultDnsHandler is the one to correct.
        KV_LOG_ERROR("all configuration needs to specify a default value! %d,%d,%d", routingHandler ? 1 : 0,
                     dnsHandler ? 1 : 0, domainHandler ? 1 : 0);
        return;
    }

    if (dispatcherConfig != nullptr) {
        if (memberOfType(*dispatcherConfig, "routing", rapidjson::kObjectType) != nullptr) {
            auto routing = std::make_shared<RoutingConfigParser>(*dispatcherConfig, m_manager);
            tail->setNext(routing);
            tail = routing;
        } else {
            KV_LOG_ERROR("Dispatcher config no routing");
        }
    }
    // The default parser is linked last in either case. The chain is head, routing, default, or
    // just head and default when there is no routing section.
    tail->setNext(std::make_shared<DefaultConfigParser>(divert, m_manager));
    head->parse(config);
    // Made only after the whole chain has filled config. A non-null m_router is what tells the
    // dispatch methods that construction got this far.
    m_router = std::make_shared<RoutingRouter>(*config);
    KV_LOG_DEBUG("dispatcher config successfully!");
}

void DefaultDispatcher::initMmdb()
{
    const std::string path = kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_mmdbPath;
    // An empty path is a normal setup: the database is not initialised and construction goes on.
    if (!path.empty()) {
        KV_LOG_DEBUG("dispatcher config mmdb %s", path.c_str());
        kvproxy::Singleton<kvproxy::SingleMmdbAdapterWrapper>::instance()->init(path);
    }
}

// The register is one process-wide object that the deep-check dispatcher also registers into. Both
// register their creators before they parse outbounds.
void DefaultDispatcher::registerCreators()
{
    registerDefaultOutboundCreators(*kvproxy::Singleton<OutboundCreatorRegister>::instance());
}

// The caller must have checked that "outbounds" exists, since RapidJSON's operator[] asserts on a
// missing member.
bool DefaultDispatcher::parseOutbounds(const rapidjson::Value& dispatcherConfig)
{
    return parseOutboundEntries(dispatcherConfig["outbounds"], false, *m_manager);
}

// The route is dereferenced unchecked, so each caller tests it for null first.
void DefaultDispatcher::apply(const RoutePtr& route, const OutboundContextPtr& outbound)
{
    // The router returns only tags whose handler exists in this manager.
    if (OutboundHandler* handler = m_manager->get(route->tag())) {
        handler->handle(outbound);
    }
}

void DefaultDispatcher::Dispatch(const RoutingContextPtr& routing, const OutboundContextPtr& outbound)
{
    if (!m_router || !m_manager) {
        KV_LOG_DEBUG("call Dispatch, but m_router(%p) or m_manager(%p) is null", static_cast<void*>(m_router.get()),
                     static_cast<void*>(m_manager.get()));
        return;
    }
    if (!routing || !outbound) {
        return;
    }
    // The first pass is optional and a miss here is not reported. The second pass runs either way,
    // so up to two handlers act on the same outbound context, one after the other.
    if (RoutePtr route = m_router->route(*routing, *m_manager, true)) {
        apply(route, outbound);
    }
    RoutePtr route = m_router->route(*routing, *m_manager, false);
    if (!route) {
        KV_LOG_ERROR("No values were matched!!!");
        return;
    }
    apply(route, outbound);
    // Has to follow the second handler, because it looks at the divert type the endpoint has by
    // then. Run earlier, it would miss a cn2 type set by that handler.
    checkCn2Down(*routing, *outbound);
}

// Makes a single pass with routeNoLocal. Finding no route is an ordinary outcome here: nothing is
// logged and the outbound context stays as it was, whereas Dispatch reports an error.
void DefaultDispatcher::CheckNoLocalDispatch(const RoutingContextPtr& routing, const OutboundContextPtr& outbound)
{
    if (!m_router || !m_manager) {
        KV_LOG_DEBUG("call check no local Dispatch, but m_router(%p) or m_manager(%p) is null",
                     static_cast<void*>(m_router.get()), static_cast<void*>(m_manager.get()));
        return;
    }
    if (!routing || !outbound) {
        return;
    }
    if (RoutePtr route = m_router->routeNoLocal(*routing, *m_manager)) {
        apply(route, outbound);
        checkCn2Down(*routing, *outbound);
    }
}

// The context is const, but the endpoint it points to is not, so the replacement is visible to
// everyone who shares that endpoint. Without an endpoint there is nothing to correct.
void DefaultDispatcher::checkCn2Down(const RoutingContext& routing, const OutboundContext& outbound)
{
    const std::shared_ptr<kvproxy::EndPointAdapter>& endpoint = outbound.remoteEndpoint;
    if (!endpoint) {
        return;
    }
    kvproxy::ClientConfigure* config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
    const kvproxy::ClientConfig& game = config->getGameConfig(routing.gameId);
    // The download path's switch is the engine's, kept in the default record; its link is the game's.
    const bool downloadEnabled = config->defaultConfig().m_cn2DownloadEnabled;
    // The download path needs both the switch and the link: enabled but not connected, or
    // connected but not enabled, both end in "local".
    if (endpoint->divertType() == "cn2_download" && !(downloadEnabled && game.m_cn2DownloadConnected)) {
        KV_LOG_WARN("cn2 download is down, to local");
        endpoint->setDivertType("local");
    }
    // This path depends on the game's link alone. Neither replacement value matches the other
    // test, so at most one of the two blocks changes the endpoint.
    if (endpoint->divertType() == "cn2" && !game.m_cn2Connected) {
        KV_LOG_WARN("cn2 is down, to tunnel");
        endpoint->setDivertType("tunnel");
    }
}

std::string DispatchDnsRequest(const std::shared_ptr<DefaultDispatcher>& dispatcher, const std::string& host,
                               const PacketBufferPtr& dnsPacket, uint32_t gameId)
{
    auto endpoint = std::make_shared<kvproxy::EndPointAdapter>(0, 53, 17, "local", 0, 0);
    endpoint->m_isGame = 1;
    endpoint->setGameId(gameId);
    // The packet is handed over only when no host name was given, so a known name takes precedence
    // over the packet's content.
    RoutingContextPtr routing = CreateRoutingContext(nullptr, endpoint, host.empty() ? dnsPacket : nullptr, host);
    auto outbound = std::make_shared<OutboundContext>(endpoint);
    if (!dispatcher) {
        KV_LOG_ERROR("DispatchDnsRequest ctx error or don't have disaptcher for game:%d, host:%s-->%s", gameId,
                     host.c_str(), routing->host.c_str());
        // Without a dispatcher no rule is applied, and the caller gets the divert type the
        // endpoint was constructed with.
        return endpoint->divertType();
    }
    dispatcher->Dispatch(routing, outbound);
    KV_LOG_DEBUG("DispatchDnsRequest next step %d, divert %s, host:%s", outbound->flags, endpoint->divertType().c_str(),
                 host.c_str());
    // The block flag only adds a log line. The return value is the endpoint's divert type whether
    // or not the flag is set.
    if ((outbound->flags & OUTBOUND_BLOCK) != 0) {
        KV_LOG_DEBUG("dns dispatches end the session udp %s, host:%s", "0.0.0.0", host.c_str());
    }
    return endpoint->divertType();
}

} // namespace dispatcher
