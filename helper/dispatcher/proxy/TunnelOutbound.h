// "tunnel": the flow goes through the relay named by the divert type ("tunnel" unless the outbound
// is configured with another one, such as "cn2").
#pragma once

#include <string>
#include <utility>

#include "client/EndPointAdapter.h"
#include "dispatcher/proxy/Outbound.h"

namespace dispatcher {

class TunnelOutbound : public Outbound {
public:
    explicit TunnelOutbound(std::string divertType = {}) : m_divertType(std::move(divertType)) {}

    void handle(const OutboundContextPtr& context) override
    {
        if (context->remoteEndpoint) {
            context->remoteEndpoint->setDivertType(m_divertType.empty() ? "tunnel" : m_divertType);
        }
        context->flags |= OUTBOUND_FORWARD;
    }

    const std::string& divertType() const { return m_divertType; }

private:
    std::string m_divertType;
};

} // namespace dispatcher
