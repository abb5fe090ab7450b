// The BitTorrent tests with any first payload, as TCP and as UDP: they must read only the bytes
// they are given (the get_peers search walks the whole payload).
#include <cstdint>

#include "client/BufferManager.h"
#include "protocol/BTRuler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so a read past the payload is a read past the allocation.
    kvproxy::BufferPtr buffer(new kvproxy::BufferAllocatedType(size, 0));
    buffer->append(data, size);
    const kvproxy::BTRuler ruler;
    for (uint8_t protocol : {6, 17, 1}) {
        ruler.matchPayload(buffer, protocol);
    }
    return 0;
}
