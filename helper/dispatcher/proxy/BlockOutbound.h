// "block" (main dispatcher): the flow is ended when it is first dispatched.
#pragma once

#include "client/EndPointAdapter.h"
#include "dispatcher/proxy/Outbound.h"

namespace dispatcher {

class BlockOutbound : public Outbound {
public:
    void handle(const OutboundContextPtr& context) override
    {
        if (context->remoteEndpoint) {
            context->remoteEndpoint->setDivertType("block");
        }
        context->flags |= OUTBOUND_BLOCK;
    }
};

} // namespace dispatcher
