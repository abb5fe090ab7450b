// Registration of operation handlers.
#include "ping/ProcessingHandlerManager.h"

namespace kvproxy {

void ProcessingHandlerManager::registerHandler(const std::string& type, IProcessingHandler* handler)
{
    if (handler == nullptr) {
        return;
    }
    m_handlers[type].reset(handler);
}

IProcessingHandler* ProcessingHandlerManager::handler(const std::string& type) const
{
    auto it = m_handlers.find(type);
    return it == m_handlers.end() ? nullptr : it->second.get();
}

void ProcessingHandlerManager::clear()
{
    m_handlers.clear();
}

} // namespace kvproxy
