// Condition on the transport protocol name ("tcp", "udp", "icmp") or the application protocol
// ("http", "tls") of a flow.
#pragma once

#include <string>
#include <vector>

#include "dispatcher/router/Condition.h"

namespace dispatcher {

class StringListMatcher : public Condition {
public:
    StringListMatcher(std::vector<std::string> values, bool isAppProtocol)
        : m_values(std::move(values)), m_isAppProtocol(isAppProtocol)
    {
    }

    // Condition
    bool match(const RoutingContext& context) const override;

private:
    std::vector<std::string> m_values;
    bool m_isAppProtocol;
};

} // namespace dispatcher
