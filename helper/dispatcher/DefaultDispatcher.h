// The rule engine of one flow manager, built from the "divert" object of a divert document. It
// owns the outbounds and the router and answers three requests: the full decision for a new flow
// (Dispatch), the decision that prefers anything but "local" (CheckNoLocalDispatch), and the
// decision for a DNS question (DispatchDnsRequest). Read-only after construction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "dispatcher/Dispatcher.h"
#include "dispatcher/proxy/OutboundManager.h"
#include "dispatcher/router/RoutingRouter.h"

namespace dispatcher {

class DefaultDispatcher : public Dispatcher {
public:
    // Never fails: what cannot be built is logged and left empty. A document nested deeper than
    // kMaxJsonDepth is refused whole (no rules, no outbounds) with one error line.
    explicit DefaultDispatcher(const rapidjson::Value& divert);

    // Dispatcher. Deep-check rules first (their outbound hands over a nested dispatcher), then the
    // other rules choose the divert action.
    void Dispatch(const RoutingContextPtr& routing, const OutboundContextPtr& outbound) override;

    // One pass: the first matching rule that does not lead to "local", else the last "local" one.
    void CheckNoLocalDispatch(const RoutingContextPtr& routing, const OutboundContextPtr& outbound);

    bool hasRouter() const { return m_router != nullptr; }
    const OutboundManagerPtr& manager() const { return m_manager; }

private:
    void initMmdb();
    void registerCreators();
    bool parseOutbounds(const rapidjson::Value& dispatcherConfig);
    void checkCn2Down(const RoutingContext& routing, const OutboundContext& outbound);
    void apply(const RoutePtr& route, const OutboundContextPtr& outbound);

    RoutingRouterPtr m_router;
    OutboundManagerPtr m_manager;
};

// The divert action for a DNS question ("local" when no dispatcher or no rule decides). With a
// host text the buffer is ignored; without one the question's name in the buffer is matched.
std::string DispatchDnsRequest(const std::shared_ptr<DefaultDispatcher>& dispatcher, const std::string& host,
                               const PacketBufferPtr& dnsPacket, uint32_t gameId);

} // namespace dispatcher
