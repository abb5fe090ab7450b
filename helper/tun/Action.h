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
    // Runs the step and writes its transcript to `out`; false when the step failed.
    virtual bool execute(std::ostream& out) = 0;
    virtual std::string toString() const = 0;
};

using ActionPtr = RCPtr<Action>;

} // namespace kvproxy
