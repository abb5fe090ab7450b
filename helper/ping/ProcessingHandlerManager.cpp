// Registration of operation handlers.
#include "ping/ProcessingHandlerManager.h"

#include "common/JsonValue.h"

namespace kvproxy {

void ProcessingHandlerManager::registerHandler(const std::string& type, IProcessingHandler* handler)
{
    if (handler == nullptr) {
        return;
    }
    // Replacing destroys the previous handler, so a pointer got earlier from handler() for this
    // type must not be used afterwards.
    m_handlers[type].reset(handler);
}

IProcessingHandler* ProcessingHandlerManager::handler(const std::string& type) const
{
    // Uses find because operator[] would add an empty entry for an unknown type, and cannot be
    // called on a const map.
    auto it = m_handlers.find(type);
    return it == m_handlers.end() ? nullptr : it->second.get();
}

void ProcessingHandlerManager::handleOperations(const std::string& text, uint32_t gameId)
{
    // Nothing to hand an operation to: the document is not even read.
    if (text.empty() || m_handlers.empty()) {
        return;
    }
    rapidjson::Document document;
    parseConfigText(text, document);
    const JsonValue* operations = json::member(document, "operations");
    if (!json::isArray(operations)) {
        return;
    }
    // Operations run in document order, and a type that occurs twice is handled twice. The values
    // point into the local document, which ends with this call.
    for (const JsonValue& operation : operations->GetArray()) {
        const JsonValue* type = json::member(operation, "type");
        const JsonValue* value = json::member(operation, "value");
        if (!json::isString(type) || value == nullptr) {
            continue;
        }
        if (IProcessingHandler* handler = this->handler(type->GetString())) {
            handler->handle(*value, gameId);
        }
    }
}

void ProcessingHandlerManager::clear()
{
    // Destroys the handlers, so pointers returned by handler() end here too.
    m_handlers.clear();
}

} // namespace kvproxy
