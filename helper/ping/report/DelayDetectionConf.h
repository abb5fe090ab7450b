// The start configuration's "delay_detection" section as the delay detection manager keeps it.
#pragma once

#include <string>
#include <string_view>

namespace kvproxy {

struct DelayDetectionConf {
    bool m_enable = false; // the section's "enable" is the literal true

    // Reads the section from a start configuration text. On failure returns false and sets
    // `reason` to the line that says why (empty when there is nothing to say).
    static bool parse(std::string_view text, DelayDetectionConf& conf, std::string& reason);
};

} // namespace kvproxy
