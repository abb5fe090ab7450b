// An outbound is the last step of a dispatch: it writes the decision into the outbound context.
// Outbounds hold no state that changes after construction, so one serves many flows at once.
#pragma once

#include <memory>

#include "dispatcher/OutboundContext.h"

namespace dispatcher {

class Outbound {
public:
    virtual ~Outbound() = default;
    // Writes into the context only; the divert type only when the context has a remote endpoint.
    virtual void handle(const OutboundContextPtr& context) = 0;
};

using OutboundPtr = std::shared_ptr<Outbound>;

} // namespace dispatcher
