// Fuzz target for the reader of probe replies: any bytes, read as the reply to a request of any
// length, give one of the three verdicts without reading outside the reply.
#include <cstddef>
#include <cstdint>

#include "ping/connectivity/ProbeDatagram.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const uint16_t length = static_cast<uint16_t>(data[0] << 8 | data[1]);
    const proxyPing::ProbeIdentity identity;
    proxyPing::checkProbeReply(data + 2, size - 2, length, 101, identity);
    proxyPing::checkProbeReply(data + 2, size - 2, static_cast<uint16_t>(size - 2), 0, identity);
    return 0;
}
