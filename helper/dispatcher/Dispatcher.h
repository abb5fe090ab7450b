// The dispatcher interface: judges one routing context and writes the decision into an outbound
// context. Implementations are read-only after construction.
#pragma once

#include "dispatcher/OutboundContext.h"
#include "dispatcher/RoutingContext.h"

namespace dispatcher {

class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    // Writes into outbound only; never throws. Either pointer may be empty (then nothing happens).
    virtual void Dispatch(const RoutingContextPtr& routing, const OutboundContextPtr& outbound) = 0;
};

} // namespace dispatcher
