/*
 * Runs one flow through the routing rules and returns the outbound context they filled in, first
 * looking up a missing host name by the destination's address; nullptr means there were no rules
 * or no routing context, so nothing was decided.
 */
#include "rpc/FlowDispatch.h"

#include "common/FarloLog.h"
#include "dispatcher/DefaultDispatcher.h"
#include "divert/DnsResIpToDomain.h"

namespace kvproxy {

std::shared_ptr<dispatcher::OutboundContext> dispatchFlow(const std::shared_ptr<dispatcher::DefaultDispatcher>& rules,
                                                          const DispatchLines& lines,
                                                          const std::shared_ptr<EndPointAdapter>& source,
                                                          const std::shared_ptr<EndPointAdapter>& destination,
                                                          const BufferPtr& payload, std::string host)
{
    if (!rules) {
        return nullptr;
    }
    // A host passed by the caller is kept. The lookup may find none, and the rules then run with
    // an empty host.
    if (host.empty()) {
        host = Singleton<DnsResIpToDomain>::instance()->getDomain(destination->ipv4HostOrder());
        if (!host.empty()) {
            KV_LOG_DEBUG(lines.hostFound, destination->addressPortText().c_str(), host.c_str());
        }
    }
    auto routing = dispatcher::CreateRoutingContext(source, destination, payload, host);
    if (!routing) {
        return nullptr;
    }
    auto outbound = std::make_shared<dispatcher::OutboundContext>(destination);
    rules->Dispatch(routing, outbound);
    KV_LOG_DEBUG(lines.decided, destination->addressPortText().c_str(), outbound->flags,
                 outbound->remoteEndpoint ? outbound->remoteEndpoint->divertType().c_str() : "");
    // A block is only logged here: the context returned is still non-null, so the caller has to
    // test its flags.
    if (outbound->flags & dispatcher::OUTBOUND_BLOCK) {
        KV_LOG_DEBUG(lines.blocked, destination->addressText().c_str());
    }
    return outbound;
}

} // namespace kvproxy
