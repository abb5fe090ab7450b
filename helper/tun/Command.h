// A system command as an action: runs its argument vector (first element = program path) and
// writes "the command line, then its merged output" as its transcript.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tun/Action.h"
#include "tun/SystemCmd.h"

namespace kvproxy {

class Command : public Action {
public:
    Command() = default;
    explicit Command(std::vector<std::string> args, std::chrono::milliseconds timeout = kDefaultCommandTimeout)
        : m_args(std::move(args)), m_timeout(timeout)
    {
    }

    // Action
    // True only when the program ran and exited with status 0.
    bool run(std::ostream& out) override;
    std::string describe() const override;

    std::vector<std::string> m_args;
    std::chrono::milliseconds m_timeout = kDefaultCommandTimeout;
};

} // namespace kvproxy
