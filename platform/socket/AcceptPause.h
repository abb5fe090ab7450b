// How long an accept loop waits before it accepts again after a failed accept. Most failures pass
// (the process or the system out of file descriptors, buffers or memory for a moment, a connection
// reset before it was taken), and the loop must not end on them; nor may it accept again at once,
// which spins while the failure lasts. The first pause is short, each further failure in a row
// doubles it up to a limit, and an accept that succeeds starts the count again. The engine's
// listeners and the service channel pause alike. One per accept loop; not thread-safe.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ratio>

namespace platform {

class AcceptPause {
public:
    // Pauses in 1/1024 s (the engine's tick): the first after a failure, and the longest.
    using Duration = std::chrono::duration<uint32_t, std::ratio<1, 1024>>;
    static constexpr Duration kFirst{64};
    static constexpr Duration kLongest{2048};

    // An accept failed: the pause before the next one.
    Duration failed()
    {
        const Duration pause = m_next;
        m_next = std::min(m_next * 2U, kLongest);
        return pause;
    }
    // An accept succeeded (or the loop stopped): the next failure pauses the shortest time again.
    void reset() { m_next = kFirst; }

private:
    Duration m_next = kFirst;
};

} // namespace platform
