// One pass of a game's dispatcher over a new flow, as the flow managers (the gateway, the
// hand-over manager) run it: the host is the one the flow named, or else the domain a DNS answer
// gave for the destination address; the outbound it selects writes its divert action into the
// destination record. Each protocol brings its own log lines. Engine thread only.
#pragma once

#include <memory>
#include <string>

#include "client/EndPointAdapter.h"
#include "common/BufferAllocatedType.h"
#include "dispatcher/OutboundContext.h"

namespace dispatcher {
class DefaultDispatcher;
}

namespace kvproxy {

struct DispatchLines {
    const char* hostFound; // (address:port, domain)
    const char* decided;   // (address:port, flags, divert type)
    const char* blocked;   // (address)
};

// The dispatcher's answer; empty without a dispatcher or when the flow gives it nothing to route
// on.
std::shared_ptr<dispatcher::OutboundContext> dispatchFlow(const std::shared_ptr<dispatcher::DefaultDispatcher>& rules,
                                                          const DispatchLines& lines,
                                                          const std::shared_ptr<EndPointAdapter>& source,
                                                          const std::shared_ptr<EndPointAdapter>& destination,
                                                          const BufferPtr& payload, std::string host);

} // namespace kvproxy
