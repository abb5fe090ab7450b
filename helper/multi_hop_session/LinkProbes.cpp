/*
 * Measures a link's delay and loss by noting each probe's send time under its 8-bit id, turning
 * the answer into a round-trip time, and summing up over the ids recorded so far.
 */
#include <chrono>
#include <cstddef>

#include "multi_hop_session/MultiLinkSocketBase.h"
#include "multi_hop_session/prot/hop_wire.h"

namespace kvproxy {

bool LinkProbes::isProbe(const uint8_t* bytes, size_t size)
{
    return size >= 3 && (bytes[0] & hop::kProbeFlag) != 0 && (bytes[1] & hop::kProbeSecondFlag) != 0;
}

uint32_t LinkProbes::nowMs()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

void LinkProbes::sent(uint8_t id, uint32_t nowMs)
{
    // -1 marks a probe as unanswered until answered() replaces it; emplace leaves an id that is
    // already present untouched.
    m_rtt.emplace(id, -1);
    m_sendTimes.emplace(id, nowMs);
}

bool LinkProbes::answered(uint8_t id, uint32_t nowMs)
{
    const auto sent = m_sendTimes.find(id);
    if (sent == m_sendTimes.end() || sent->second == 0) {
        return false;
    }
    // The unsigned difference survives a wrap of the 32-bit clock: sent at 4294967290 and answered
    // at 10 gives 16 ms.
    m_rtt[id] = static_cast<int32_t>(nowMs - sent->second);
    return true;
}

LinkProbes::LinkStatistics LinkProbes::statistics() const
{
    LinkStatistics result;
    float lost = 0;
    int64_t sum = 0;
    int32_t smallest = 0;
    int32_t largest = 0;
    for (const auto& [id, rtt] : m_rtt) {
        if (rtt == -1) {
            lost += 1;
            continue;
        }
        sum += rtt;
        if (smallest == 0 || rtt < smallest) {
            smallest = rtt;
        }
        if (largest == 0 || rtt > largest) {
            largest = rtt;
        }
    }
    const float count = static_cast<float>(m_rtt.size());
    // The fastest and slowest answers are left out of the mean. Times of 10, 20 and 30 with one
    // probe lost give (60 - 10 - 30) / (4 - 1 - 2) = 20 and a loss of 0.25; two answers or fewer
    // give -1.
    const float divisor = count - lost - 2;
    result.averageDelay =
        divisor > 0 ? static_cast<int32_t>(static_cast<float>(sum - smallest - largest) / divisor) : -1;
    result.lossRate = lost / count;
    return result;
}

} // namespace kvproxy
