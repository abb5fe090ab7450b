// One runnable step of the tun layer's set-up and tear-down lists (a command, a setting).
#pragma once

#include <ostream>
#include <string>

#include "common/RC.h"
#include "common/RCPtr.h"

namespace kvproxy {

class Action : public RC<thread_unsafe_refcount> {
public:
    virtual ~Action() = default;
    // Performs the step and writes what it did to the set-up log `out`; false when the step
    // failed to make its change. May throw; the action list logs and counts that as a failure.
    virtual bool run(std::ostream& out) = 0;
    // One line naming the step, for the set-up log.
    virtual std::string describe() const = 0;
    // Whether the last successful run made the change itself; false when it found the change made
    // already (a route that was in the table before), which its undo must then leave alone.
    virtual bool madeChange() const { return true; }
};

using ActionPtr = RCPtr<Action>;

} // namespace kvproxy
