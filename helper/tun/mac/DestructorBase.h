// Something that set the machine up and can take it down again (the tun set-up, an action list).
#pragma once

#include <ostream>

#include "common/RC.h"
#include "common/RCPtr.h"

namespace kvproxy {

class DestructorBase : public RC<thread_unsafe_refcount> {
public:
    virtual ~DestructorBase() = default;
    // Undoes what the object set up, writing what it did to the set-up log. May throw.
    virtual void destroy(std::ostream& log) = 0;
};

} // namespace kvproxy
