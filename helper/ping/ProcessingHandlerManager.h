// The process-wide table from operation type name to its handler.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/Singleton.h"
#include "ping/IProcessingHandler.h"

namespace kvproxy {

class ProcessingHandlerManager : public Singleton<ProcessingHandlerManager> {
public:
    // Takes ownership. A null handler is ignored; otherwise it replaces the one registered under
    // the name.
    void registerHandler(const std::string& type, IProcessingHandler* handler);
    // The handler registered under the name, or nullptr. Owned by the manager.
    IProcessingHandler* handler(const std::string& type) const;
    // Calls the handler registered for each operation's "type" of an operations document with the
    // operation's "value" and the game id. Operations without a string type and a value, or of a
    // type without handler, are skipped.
    void handleOperations(const std::string& text, uint32_t gameId);
    // Drops every handler (engine stop).
    void clear();

private:
    std::map<std::string, std::unique_ptr<IProcessingHandler>> m_handlers;
};

} // namespace kvproxy
