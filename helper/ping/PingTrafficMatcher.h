// Recognises a game's latency traffic by the rules of its custom profile ("pingTrafficMatch").
#pragma once

#include <cstdint>
#include <memory>

#include "client/EndPointAdapter.h"
#include "common/JsonValue.h"
#include "common/Singleton.h"

namespace kvproxy {

class PingTrafficMatcher : public Singleton<PingTrafficMatcher> {
public:
    // Takes the rules: false when the value is no object, or "enable" is not a boolean, or
    // "rules" is not an array. The config-error flag becomes the opposite of the result.
    bool init(const JsonValue& value);

    bool isEnable() const { return m_enable; }
    bool configError() const { return m_configError; }
    bool isConfigError() const { return m_configError; }

    // Whether a flow that has carried `bytes` toward `destination` in the direction at hand is the
    // game's latency traffic. Without configured rules: flows of the main game, once 2 MiB passed.
    bool match(const EndPointAdapter& destination, const std::shared_ptr<EndPointAdapter>& source,
               uint32_t bytes) const;

private:
    bool m_enable = false;
    bool m_configError = false;
    // Rules were configured; this build does not keep their conditions, so they never fire.
    bool m_hasRules = false;
};

} // namespace kvproxy
