// Run-time changes of an accelerated game: the operations document {"gameId", "operations":
// [{"type", "value"}]}. Each operation goes, by its type, to the packet processor, the packet
// duplication handlers, the delay detection, the two setting managers or the main record.
// Runs on the engine thread (the engine client posts the document there).
#pragma once

#include <cstdint>
#include <string>

namespace kvproxy {

class DataProcessDelegator;

// `processor` may be null before the first relay session has connected: its operations are then
// skipped. `mainGameId` is the game of a document without a usable "gameId".
void handleGameOperations(const std::string& text, uint32_t mainGameId, DataProcessDelegator* processor);

} // namespace kvproxy
