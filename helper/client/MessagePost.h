// Base of every engine component that posts to the message hub (inputs, packet processors,
// control sessions and their managers, detectors). A component posts only after the hub was set.
#pragma once

#include <memory>

#include "client/IntermediaryBase.h"

namespace kvproxy {

class MessagePost {
public:
    virtual ~MessagePost() = default;

    // Stores the hub, releasing the previous one. The hub and its components refer to each other
    // by shared pointer; the engine's stop clears the hub, which breaks the cycle.
    virtual void setIntermediary(const std::shared_ptr<IntermediaryBase>& hub) { m_intermediary = hub; }

protected:
    std::shared_ptr<IntermediaryBase> m_intermediary;
};

} // namespace kvproxy
