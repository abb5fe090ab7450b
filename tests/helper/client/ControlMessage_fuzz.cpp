// Feeds arbitrary datagrams to the control message reader: it never crashes, refuses exactly
// the datagrams too short for a type, and what it reads encodes back to the same datagram.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/ControlMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::optional<kvproxy::ControlMessage> message = kvproxy::parseControlMessage(data, size);
    if (!message) {
        if (size >= 4) {
            std::abort();
        }
        return 0;
    }
    if (kvproxy::encodeControlMessage(message->type, message->payload) !=
        std::string(reinterpret_cast<const char*>(data), size)) {
        std::abort();
    }
    return 0;
}
