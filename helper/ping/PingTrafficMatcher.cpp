// Taking the latency traffic rules.
#include "ping/PingTrafficMatcher.h"

namespace kvproxy {

bool PingTrafficMatcher::init(const JsonValue& value)
{
    const JsonValue* enable = json::member(value, "enable");
    const bool ok = value.IsObject() && json::isBool(enable) && json::isArray(json::member(value, "rules"));
    if (ok) {
        m_enable = enable->IsTrue();
    }
    m_configError = !ok;
    return ok;
}

} // namespace kvproxy
