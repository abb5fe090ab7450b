// Deep-check dispatcher: one walk, first matching rule wins, no default rules.
#include "dispatcher/DeepCheckDispatcher.h"

#include "common/FarloLog.h"
#include "common/JsonLookup.h"
#include "common/Singleton.h"
#include "dispatcher/OutboundEntries.h"
#include "dispatcher/proxy/OutboundCreators.h"
#include "dispatcher/router/RoutingConfigParser.h"

namespace dispatcher {

// Builds a small dispatcher from a nested setting and applies at most one route per call. The
// routing and outbounds sections are read independently: a missing one is logged and leaves its
// member null, while the other is still built. Dispatch needs both and returns silently otherwise,
// which is also how it behaves after a setting was refused for its depth.
DeepCheckDispatcher::DeepCheckDispatcher(const rapidjson::Value& setting)
{
    // As in the main dispatcher: its parsers copy and write the setting recursively.
    if (!kvproxy::json::depthWithin(setting)) {
        KV_LOG_ERROR("deepCheck Dispatcher config nested deeper than %zu levels, refused", kvproxy::kMaxJsonDepth);
        return;
    }
    // A setting that is no object (a number, a list) has neither section; asking a non-object for
    // its members is not allowed.
    const bool object = setting.IsObject();
    // The default iterator is only a placeholder; each later use is guarded by object, so it is
    // never compared or dereferenced.
    const auto routing = object ? setting.FindMember("routing") : rapidjson::Value::ConstMemberIterator();
    if (object && routing != setting.MemberEnd() && routing->value.IsObject()) {
        auto config = std::make_shared<RoutingConfig>();
        // The parser gets an empty manager of its own, because m_manager isn't created until the
        // outbounds section is read below.
        RoutingConfigParser(setting, std::make_shared<OutboundManager>()).parse(config);
        m_router = std::make_shared<RoutingRouter>(*config);
    } else {
        KV_LOG_ERROR("deepCheck Dispatcher config no routing");
    }
    const auto outbounds = object ? setting.FindMember("outbounds") : rapidjson::Value::ConstMemberIterator();
    if (object && outbounds != setting.MemberEnd() && outbounds->value.IsArray()) {
        registerCreators();
        m_manager = std::make_shared<OutboundManager>();
        parseOutbounds(setting);
    } else {
        KV_LOG_ERROR("deepCheck Dispatcher config no outbounds");
    }
}

void DeepCheckDispatcher::registerCreators()
{
    registerDeepCheckOutboundCreators(*kvproxy::Singleton<OutboundCreatorRegister>::instance());
}

// The section must be present and an array, which the constructor checks before calling. The
// result isn't used there, so a failed parse doesn't stop construction.
bool DeepCheckDispatcher::parseOutbounds(const rapidjson::Value& setting)
{
    return parseOutboundEntries(setting["outbounds"], true, *m_manager);
}

void DeepCheckDispatcher::Dispatch(const RoutingContextPtr& routing, const OutboundContextPtr& outbound)
{
    if (!m_router || !m_manager || !routing || !outbound) {
        return;
    }
    // routeFirst isn't given the manager, so a route may name a tag that has no handler here;
    // hence the null check after the lookup.
    RoutePtr route = m_router->routeFirst(*routing);
    if (!route) {
        return;
    }
    const std::string tag = route->tag();
    if (tag.empty()) {
        KV_LOG_ERROR("dispatch pick a router,but the tag is null");
        return;
    }
    OutboundHandler* handler = m_manager->get(tag);
    if (handler == nullptr) {
        KV_LOG_ERROR("dispatch pick a router,but the handler is null");
        return;
    }
    handler->handle(outbound);
}

} // namespace dispatcher
