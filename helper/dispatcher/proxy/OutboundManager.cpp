// Tag-to-handler table of one dispatcher.
#include "dispatcher/proxy/OutboundManager.h"

namespace dispatcher {

// Splits storage in two: the map owns the tagged handlers, and a separate list keeps tag order, so
// each listed tag must have a map entry for handlers to succeed.
bool OutboundManager::add(std::unique_ptr<OutboundHandler> handler)
{
    if (!handler) {
        return false;
    }
    std::string tag = handler->tag();
    if (tag.empty()) {
        m_untagged.push_back(std::move(handler));
        return true;
    }
    // try_emplace leaves an existing slot alone, so adding a, b and then a again keeps the order
    // a, b.
    auto [it, inserted] = m_handlers.try_emplace(tag, nullptr);
    it->second = std::move(handler);
    if (inserted) {
        m_order.push_back(std::move(tag));
    }
    return true;
}

OutboundHandler* OutboundManager::get(const std::string& tag) const
{
    auto it = m_handlers.find(tag);
    return it == m_handlers.end() ? nullptr : it->second.get();
}

std::vector<OutboundHandler*> OutboundManager::handlers() const
{
    std::vector<OutboundHandler*> result;
    result.reserve(m_order.size());
    for (const std::string& tag : m_order) {
        result.push_back(m_handlers.at(tag).get());
    }
    return result;
}

} // namespace dispatcher
