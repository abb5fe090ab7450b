// The session table's keys and its sweep.
#include "session/SessionSweep.h"

#include <algorithm>

#include "session/FlowSession.h"

namespace kvproxy {

void storeSessionByHandle(SessionTable& table, uint32_t& nextUnhandledKey, int outputHandle,
                          const std::shared_ptr<FlowSession>& session)
{
    uint32_t key = static_cast<uint32_t>(outputHandle);
    if (outputHandle < 0) {
        // The counter may wrap: after 0xFFFFFFFF the increment gives 0, which is put back to
        // 0x80000000 so that these keys stay above the descriptors. After a wrap, old sessions may
        // still hold keys, so the loop goes on to a free one.
        do {
            key = nextUnhandledKey++;
            if (nextUnhandledKey == 0) {
                nextUnhandledKey = kUnhandledSessionKeyBase;
            }
        } while (table.count(key) != 0);
    }
    auto it = table.find(key);
    if (it != table.end()) {
        if (it->second) {
            it->second->close();
        }
        it->second = session;
        return;
    }
    table.emplace(key, session);
}

uint32_t receivedBytesOfType(const SessionTable& table, const std::string& divertType)
{
    uint32_t total = 0;
    for (const auto& [key, session] : table) {
        if (session && session->getDivertType() == divertType) {
            total += session->getReceiveBytes();
        }
    }
    return total;
}

SessionSweep::Released SessionSweep::run(SessionTable& table, uint64_t now)
{
    Released released;
    if (table.empty()) {
        return released;
    }
    // Zero means that no pass has started yet.
    if (m_cursor == 0) {
        m_cursor = table.begin()->first;
    }
    if (m_budget == 0) {
        // Fixed for the pass, so erasing during it does not slow it down.
        const size_t proportional = (table.size() + kPassCycles - 1) / kPassCycles;
        // With 2500 sessions the share is (2500 + 9) / 10 = 250 a cycle; with 300 it is 30, which
        // the minimum raises to 100.
        m_budget = static_cast<uint32_t>(std::max<size_t>(kMinBudget, proportional));
    }
    auto it = table.find(static_cast<uint32_t>(m_cursor));
    // The session at the cursor left the table between cycles. This cycle examines nothing, and
    // the next starts a new pass from the first key.
    if (it == table.end()) {
        m_cursor = table.begin()->first;
        m_budget = 0;
        return released;
    }
    std::vector<uint32_t> expired;
    for (uint32_t examined = 0; examined < m_budget && it != table.end(); ++examined, ++it) {
        const std::shared_ptr<FlowSession>& session = it->second;
        if (!session || !session->isExpired(now)) {
            continue;
        }
        // Closed sessions are only noted here, because erasing one now would invalidate the
        // iterator. An open one stays in the table after its cancel, for a later pass to collect
        // once it is closed.
        if (session->isClosed()) {
            expired.push_back(it->first);
        } else {
            session->cancel();
        }
    }
    if (it == table.end()) {
        m_cursor = table.begin()->first;
        m_budget = 0; // the next cycle starts a pass
    } else {
        m_cursor = it->first;
    }
    for (uint32_t key : expired) {
        auto found = table.find(key);
        if (found == table.end()) {
            continue;
        }
        // Taken out before the erase, so the session outlives its table entry and goes to the
        // owner.
        std::shared_ptr<FlowSession> session = std::move(found->second);
        table.erase(found);
        if (session) {
            released.emplace_back(key, std::move(session));
        }
    }
    // After a wrap the cursor names the first key, which may be among those just erased.
    if (!table.empty() && table.find(static_cast<uint32_t>(m_cursor)) == table.end()) {
        m_cursor = table.begin()->first;
        m_budget = 0;
    }
    return released;
}

} // namespace kvproxy
