// Taking the latency traffic rules.
#include "ping/PingTrafficMatcher.h"

#include "common/ClientConfigure.h"

namespace kvproxy {

bool PingTrafficMatcher::init(const JsonValue& value)
{
    const JsonValue* enable = json::member(value, "enable");
    const bool ok = value.IsObject() && json::isBool(enable) && json::isArray(json::member(value, "rules"));
    if (ok) {
        m_enable = enable->IsTrue();
        m_hasRules = m_hasRules || !json::member(value, "rules")->GetArray().Empty();
    }
    m_configError = !ok;
    return ok;
}

bool PingTrafficMatcher::match(const EndPointAdapter& destination, const std::shared_ptr<EndPointAdapter>& /*source*/,
                               uint32_t bytes) const
{
    constexpr uint32_t kDefaultThreshold = 2097152;
    if (!m_enable || m_hasRules) {
        return false;
    }
    return destination.gameId() == Singleton<ClientConfigure>::instance()->defaultConfig().m_gameId &&
           bytes >= kDefaultThreshold;
}

} // namespace kvproxy
