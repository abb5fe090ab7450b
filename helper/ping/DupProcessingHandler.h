// The "dup" operation handler: rules that choose how many copies of each KCP packet to send from
// the measured jitter and loss.
#pragma once

#include <cstdint>
#include <vector>

#include "common/ConfigEntries.h"
#include "ping/IProcessingHandler.h"

namespace kvproxy {

class DupProcessingHandler : public IProcessingHandler {
public:
    // Appends a rule; with `sort` set, re-sorts all rules as sortRulers(order) does.
    void addRuler(uint8_t dup, bool sort, bool order, float delayVariance, float lostRate);
    // By dup: order false puts the largest first, true the smallest first.
    void sortRulers(bool order);

    const std::vector<DupRuler>& rulers() const { return m_rulers; }
    uint32_t stableTime() const { return m_stableTime; }
    uint8_t currentDup() const { return m_currentDup; }

    // IProcessingHandler
    // The rules act on the latency figures the probes measure; the probes apply them.
    void handle(const JsonValue& value, uint32_t gameId) override;

private:
    std::vector<DupRuler> m_rulers;
    uint32_t m_stableTime = 0;
    uint8_t m_currentDup = 1;
};

} // namespace kvproxy
