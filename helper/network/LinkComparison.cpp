// The comparison of the Wi-Fi and the mobile link (see the header).
#include "network/LinkComparison.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace kvproxy {

namespace {

// A decimal integer at the start of `text` (leading blanks and a sign); nothing when there is
// none or it does not fit 32 bits.
bool leadingInteger(const std::string& text, int32_t& value)
{
    const char* start = text.c_str();
    char* end = nullptr;
    // `strtol` sets errno on overflow but does not reset it, so an older ERANGE would reject a
    // good number. Text after the digits is ignored: "7x" gives 7.
    errno = 0;
    const long number = std::strtol(start, &end, 10);
    if (end == start || errno == ERANGE || number < INT32_MIN || number > INT32_MAX) {
        return false;
    }
    value = static_cast<int32_t>(number);
    return true;
}

} // namespace

Ratio parseRatio(const std::string& text)
{
    const size_t colon = text.find(':');
    if (text.empty() || colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        return {};
    }
    Ratio ratio;
    if (!leadingInteger(text.substr(0, colon), ratio.a) || !leadingInteger(text.substr(colon + 1), ratio.b)) {
        return {};
    }
    const int64_t sum = static_cast<int64_t>(ratio.a) + ratio.b;
    // The sum is taken in 64 bits so it cannot overflow, and must be at least 1 because
    // `setWeights` divides by it. "7:3" gives 7, 3 and 10, thus weights 0.7 and 0.3.
    if (sum < 1 || sum > INT32_MAX) {
        return {};
    }
    ratio.sum = static_cast<int32_t>(sum);
    return ratio;
}

void simpleNetworkEvaluation::setWeights(const std::string& packetLossVsDelay, const std::string& wifiVs4g)
{
    const Ratio loss = parseRatio(packetLossVsDelay);
    m_packetLossWeight = static_cast<float>(loss.a) / static_cast<float>(loss.sum);
    m_delayWeight = static_cast<float>(loss.b) / static_cast<float>(loss.sum);
    const Ratio links = parseRatio(wifiVs4g);
    m_wifiWeight = static_cast<float>(links.a) / static_cast<float>(links.sum);
    m_mobileWeight = static_cast<float>(links.b) / static_cast<float>(links.sum);
}

int32_t simpleNetworkEvaluation::score(const LinkStatistics& s) const
{
    // With both weights 0.5, a loss of 0.25 and a deviation of 20, the score is 37.5 + 40 = 77.5,
    // cut to 77. A deviation of 100 or more adds nothing.
    const float delivered = (1.0F - s.loss) * (m_packetLossWeight * 100.0F);
    const float spread = static_cast<float>(100 - std::min(s.standardDeviation, 100)) * m_delayWeight;
    return static_cast<int32_t>(delivered + spread);
}

// The counter of the link not in use holds its winning streak; the other counter, when not 0,
// marks that streak as broken. With compareTimes 3 on Wi-Fi, mobile that wins twice and loses once
// needs three more wins in a row. Values 0 and 1 both move at the first win.
bool LinkChoice::onCycle(bool mobileWon, uint16_t compareTimes)
{
    const int32_t needed = compareTimes;
    if (!m_isUse4G) {
        if (mobileWon) {
            if (m_wifiBetterTimes != 0) {
                m_wifiBetterTimes = 0;
                m_mobileBetterTimes = 1;
            } else {
                ++m_mobileBetterTimes;
            }
            if (m_mobileBetterTimes >= needed) {
                m_isUse4G = true;
                return true;
            }
        } else if (m_wifiBetterTimes == 0) {
            m_wifiBetterTimes = 1;
        }
        return false;
    }
    if (!mobileWon) {
        if (m_mobileBetterTimes != 0) {
            // After a move the mobile counter still holds the streak that caused it, so the first
            // Wi-Fi win enters here and starts at 1.
            m_mobileBetterTimes = 0;
            m_wifiBetterTimes = 1;
        } else {
            ++m_wifiBetterTimes;
        }
        if (m_wifiBetterTimes >= needed) {
            m_isUse4G = false;
            return true;
        }
    } else if (m_mobileBetterTimes == 0) {
        m_mobileBetterTimes = 1;
    }
    return false;
}

} // namespace kvproxy
