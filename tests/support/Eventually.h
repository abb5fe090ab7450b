// Waits for a condition that another thread makes true (a resolver thread, a monitor). The bound
// only keeps a broken build from hanging; it is no timing assertion.
#pragma once

#include <chrono>
#include <thread>

namespace kvtest {

// The bound of a wait for what is sure to come (a process's line, a peer's counter, a kernel
// notice): far above what a quiet machine needs, for a loaded two-core machine may take many times
// as long. It costs nothing when the event comes; only a fault runs it out.
constexpr std::chrono::seconds kLoadedWait{60};

template <typename Predicate> bool eventually(Predicate done, std::chrono::milliseconds limit = kLoadedWait)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

} // namespace kvtest
