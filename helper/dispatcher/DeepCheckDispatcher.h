// The nested dispatcher a "deepCheck" outbound hands to a flow: it judges each later packet of the
// flow by its own rules ("routing") and outbounds ("response", "block").
#pragma once

#include <rapidjson/document.h>

#include "dispatcher/Dispatcher.h"
#include "dispatcher/proxy/OutboundManager.h"
#include "dispatcher/router/RoutingRouter.h"

namespace dispatcher {

class DeepCheckDispatcher : public Dispatcher {
public:
    // Built from the "setting" object of the "deepCheck" outbound entry; never fails.
    explicit DeepCheckDispatcher(const rapidjson::Value& setting);

    // Dispatcher. Applies the first rule whose conditions hold; nothing when none does.
    void Dispatch(const RoutingContextPtr& routing, const OutboundContextPtr& outbound) override;

private:
    void registerCreators();
    bool parseOutbounds(const rapidjson::Value& setting);

    RoutingRouterPtr m_router;
    OutboundManagerPtr m_manager;
};

} // namespace dispatcher
