// Waits for a condition that another thread makes true (a resolver thread, a monitor). The bound
// only keeps a broken build from hanging; it is no timing assertion.
#pragma once

#include <chrono>
#include <thread>

namespace kvtest {

template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(30))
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
