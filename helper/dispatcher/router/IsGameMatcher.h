// Condition on the game flag of a flow ("isGame": "true" or "false").
#pragma once

#include <cstdint>
#include <string>

#include "dispatcher/router/Condition.h"

namespace dispatcher {

class IsGameMatcher : public Condition {
public:
    // Any text other than "true" and "false" is logged and reads as "false".
    explicit IsGameMatcher(const std::string& text);

    // Condition
    bool match(const RoutingContext& context) const override
    {
        return (context.skipMask & SKIP_IS_GAME) != 0 || m_isGame == context.isGame;
    }

private:
    uint8_t m_isGame = 0;
};

} // namespace dispatcher
