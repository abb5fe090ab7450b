// "block" of the deep-check family: the flow session ends the flow on a later packet. The divert
// type stays as the first dispatch left it.
#pragma once

#include "dispatcher/proxy/Outbound.h"

namespace dispatcher {

class DeepCheckBlockOutbound : public Outbound {
public:
    void handle(const OutboundContextPtr& context) override { context->flags |= OUTBOUND_DEEP_CHECK_BLOCK; }
};

} // namespace dispatcher
