// Fuzz target for the reader of ICMP messages that come from the network (echo replies of the
// pinger's socket, with or without the IPv4 header, and of the tunnel probes): any bytes give a
// message or nothing, and the payload read lies inside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ping/pinger/IcmpEcho.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const bool ipHeader : {false, true}) {
        const auto message = kvproxy::echo::readEcho(data, size, ipHeader);
        if (message &&
            (message->payload.data() < reinterpret_cast<const char*>(data) ||
             message->payload.data() + message->payload.size() > reinterpret_cast<const char*>(data) + size)) {
            std::abort();
        }
    }
    return 0;
}
