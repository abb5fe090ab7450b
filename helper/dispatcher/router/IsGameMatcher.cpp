// Game-flag text conversion.
#include "dispatcher/router/IsGameMatcher.h"

#include "common/FarloLog.h"

namespace dispatcher {

IsGameMatcher::IsGameMatcher(const std::string& text)
{
    // The comparison is exact: "True" or "1" takes the error branch and leaves m_isGame at 0.
    if (text == "true") {
        m_isGame = 1;
    } else if (text != "false") {
        KV_LOG_ERROR("is game matcher construct wrong, v : %s", text.c_str());
    }
}

} // namespace dispatcher
