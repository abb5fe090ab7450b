// "local": the flow goes straight out.
#pragma once

#include "client/EndPointAdapter.h"
#include "dispatcher/proxy/Outbound.h"

namespace dispatcher {

// Sets the divert type when a remote endpoint exists and adds the forward bit either way, keeping
// bits from earlier passes.
class LocalOutbound : public Outbound {
public:
    void handle(const OutboundContextPtr& context) override
    {
        if (context->remoteEndpoint) {
            context->remoteEndpoint->setDivertType("local");
        }
        context->flags |= OUTBOUND_FORWARD;
    }
};

} // namespace dispatcher
