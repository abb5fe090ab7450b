// Runs an event loop until a condition holds, for tests that drive engine objects on their own loop.
#pragma once

#include <chrono>

#include <boost/asio/io_context.hpp>

#include "support/Eventually.h"

namespace kvtest {

// Runs the loop until the condition holds; false when it does not within the bound (which only
// keeps a broken build from hanging: by default the bound of a wait for what is sure to come).
template <typename Predicate>
bool runUntil(boost::asio::io_context& io, Predicate done, std::chrono::milliseconds bound = kLoadedWait)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        io.restart();
        io.run_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace kvtest
