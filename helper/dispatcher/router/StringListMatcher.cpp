// Exact, case-sensitive comparison of a protocol name against the rule's list.
#include "dispatcher/router/StringListMatcher.h"

#include <algorithm>

namespace dispatcher {
namespace {

const char* transportName(uint32_t protocol)
{
    switch (protocol) {
    case 1:
        return "icmp";
    case 6:
        return "tcp";
    case 17:
        return "udp";
    default:
        return nullptr;
    }
}

} // namespace

bool StringListMatcher::match(const RoutingContext& context) const
{
    std::string value;
    if (m_isAppProtocol) {
        // A set skip bit makes the condition hold whatever the list contains, even an empty one;
        // each kind of name has its own bit.
        if ((context.skipMask & SKIP_APP_PROTOCOL) != 0) {
            return true;
        }
        value = context.appProtocol;
    } else {
        if ((context.skipMask & SKIP_TRANSPORT_PROTOCOL) != 0) {
            return true;
        }
        const char* name = transportName(context.tuple.protocol);
        // A protocol outside the table, such as 47, fails here before the list is consulted. An
        // empty application protocol gets no such exit and is compared like any other text.
        if (name == nullptr) {
            return false;
        }
        value = name;
    }
    return std::find(m_values.begin(), m_values.end(), value) != m_values.end();
}

} // namespace dispatcher
