// How the Wi-Fi and the mobile link are compared: each link's two targets (relay node, public
// check point) score by their loss and the spread of their delays, the links' sums are weighted,
// and the link not in use must win compareTimes cycles in a row before the engine moves to it.
// Pure: the manager feeds it the detectors' statistics.
#pragma once

#include <cstdint>
#include <string>

#include "network/LinkDetector.h"

namespace kvproxy {

struct Ratio {
    int32_t a = 5;
    int32_t b = 5;
    int32_t sum = 10;
};
// "a:b", each side read as a decimal integer from its start; anything unusable gives 5:5.
Ratio parseRatio(const std::string& text);

struct simpleNetworkEvaluation {
    float m_packetLossWeight = 0.5F;
    float m_delayWeight = 0.5F;
    float m_wifiWeight = 0.5F;
    float m_mobileWeight = 0.5F;

    // From "packetLossVSdelay" and "wifiVS4G".
    void setWeights(const std::string& packetLossVsDelay, const std::string& wifiVs4g);
    // The score of one target: its delivered share weighs against the spread of its delays
    // (capped at 100 ms).
    int32_t score(const LinkStatistics& statistics) const;
};

// The streak rule of the switch decision.
class LinkChoice {
public:
    // One cycle's winner; true when the engine moves now (the link in use then changes).
    bool onCycle(bool mobileWon, uint16_t compareTimes);
    bool usesMobile() const { return m_isUse4G; }

private:
    bool m_isUse4G = false;
    int32_t m_mobileBetterTimes = 0;
    int32_t m_wifiBetterTimes = 0;
};

} // namespace kvproxy
