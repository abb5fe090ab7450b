// A dispatcher's table from outbound tag to handler. Tagged handlers are also kept in the order
// their tags were first added, so every walk over them gives the same answer on every run.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dispatcher/proxy/OutboundHandler.h"

namespace dispatcher {

class OutboundManager {
public:
    // Takes ownership. A handler with a tag already present replaces the earlier one (which is
    // freed) and keeps its place in the order; an empty tag is owned but never returned by get.
    // False only for a null handler.
    bool add(std::unique_ptr<OutboundHandler> handler);
    // The handler stored under tag, or null.
    OutboundHandler* get(const std::string& tag) const;
    // The tagged handlers in the order their tags were first added.
    std::vector<OutboundHandler*> handlers() const;

private:
    std::unordered_map<std::string, std::unique_ptr<OutboundHandler>> m_handlers;
    std::vector<std::string> m_order;
    std::vector<std::unique_ptr<OutboundHandler>> m_untagged;
};

using OutboundManagerPtr = std::shared_ptr<OutboundManager>;

} // namespace dispatcher
