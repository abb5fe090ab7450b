// The session table of a flow owner (the gateway, the redirect listeners) and its once-a-second
// sweep: sessions keyed by their output's descriptor, expired ones cancelled and, once closed,
// taken out for their owner to close. Engine thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kvproxy {

class FlowSession;

using SessionTable = std::map<uint32_t, std::shared_ptr<FlowSession>>;

// Session keys of outputs without a descriptor start here: descriptors never reach it.
constexpr uint32_t kUnhandledSessionKeyBase = 0x80000000U;

// Stores the session under its output's descriptor. An output without one (-1) gets a key of its
// own above every descriptor, so that two such flows never replace each other; `nextUnhandledKey`
// is the owner's counter for those. A live session under the same key is closed and replaced.
void storeSessionByHandle(SessionTable& table, uint32_t& nextUnhandledKey, int outputHandle,
                          const std::shared_ptr<FlowSession>& session);

// The bytes the table's sessions of one divert type have received so far, summed in 32 bits
// (wrapping, as the per-session counters do).
uint32_t receivedBytesOfType(const SessionTable& table, const std::string& divertType);

class SessionSweep {
public:
    // A cycle examines at least this many sessions, and enough to pass the whole table within
    // kPassCycles cycles however large it grows (a fixed 100 a second lets expired sessions pile
    // up faster than they go).
    static constexpr uint32_t kMinBudget = 100;
    static constexpr uint32_t kPassCycles = 10;

    using Released = std::vector<std::pair<uint32_t, std::shared_ptr<FlowSession>>>;

    // One cycle against the session clock `now`, resuming where the last one stopped: an expired
    // session that is still open is cancelled (soft close, it lingers), one already closed is
    // erased from the table and returned, in key order, for the owner to close.
    Released run(SessionTable& table, uint64_t now);

private:
    uint64_t m_cursor = 0;
    uint32_t m_budget = 0; // 0: set at the start of the next pass
};

} // namespace kvproxy
