// The "dup" operation handler: rules that choose how many copies of each KCP packet to send from
// the measured jitter (delay variance) and loss rate the app reports, and the link-stable flag the
// relay and hop control sessions consult before they ask a relay for KCP options.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "common/ConfigEntries.h"
#include "ping/IProcessingHandler.h"

namespace kvproxy {

class DupProcessingHandler : public IProcessingHandler {
public:
    // Seconds since the Unix epoch, low 32 bits; replaceable for tests.
    using Clock = std::function<uint32_t()>;
    // The largest duplication count a rule can ask for.
    static constexpr uint8_t kMaxDup = 5;
    // A sample is stable below this variance (and with no loss at all).
    static constexpr float kStableVariance = 5.0F;

    explicit DupProcessingHandler(Clock clock = systemSeconds);

    // Appends a rule; with `sort` set, re-sorts all rules as sortRulers(order) does.
    void addRuler(uint8_t dup, bool sort, bool order, float delayVariance, float lostRate);
    // By dup: order false puts the largest first, true the smallest first.
    void sortRulers(bool order);

    const std::vector<DupRuler>& rulers() const { return m_rulers; }
    uint32_t stableTime() const { return m_stableTime; }
    uint32_t firstSeenTime() const { return m_firstSeenTime; }
    bool stableSinceStart() const { return m_stableSinceStart; }

    // IProcessingHandler
    // One sample {"delayVariance", "lostRate"} of a game: tracks how long the link has been
    // stable (the main record's link-stable flag) and writes the duplication count of the first
    // rule the sample reaches into the game's record (1 when none). A value that is no object is
    // skipped.
    void handle(const JsonValue& value, uint32_t gameId) override;

    static uint32_t systemSeconds();

private:
    void trackStability(float variance, float lostRate);

    Clock m_clock;
    std::vector<DupRuler> m_rulers;
    uint32_t m_stableTime = 0;
    uint32_t m_firstSeenTime = 0;
    bool m_stableSinceStart = true;
};

} // namespace kvproxy
