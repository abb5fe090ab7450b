// Recognises a game's latency traffic by the rules of its custom profile ("pingTrafficMatch").
#pragma once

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

private:
    bool m_enable = false;
    bool m_configError = false;
};

} // namespace kvproxy
