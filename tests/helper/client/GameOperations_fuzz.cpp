// Feeds arbitrary text to the operations handler and its two setting managers: nothing may crash
// or hang, whatever the operations hold.
#include <cstdint>
#include <string>

#include "client/GameOperations.h"
#include "helper/client/RecordingPeers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    kvtest::RecordingProcessor processor;
    kvproxy::handleGameOperations(text, 1, &processor);
    kvproxy::handleGameOperations(text, 1, nullptr);
    return 0;
}
