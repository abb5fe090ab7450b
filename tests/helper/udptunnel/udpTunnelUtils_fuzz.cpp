// Fuzz target for the multiplexed tunnel's packet readers: whatever a pooled connection receives
// goes through getID and the answer readers; a client packet handed on lies within the datagram,
// and a datagram given an id and read back names that id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "client/BufferManager.h"
#include "udptunnel/udpTunnelUtils.h"

using namespace kvproxy;

namespace {

BufferPtr bufferOf(const uint8_t* data, size_t size)
{
    BufferPtr buffer = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(size));
    buffer->append(data, size);
    return buffer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) {
        return 0;
    }
    BufferPtr received = bufferOf(data, size);
    uint16_t id = 0;
    bool wrapped = false;
    BufferPtr packet = udpTunnelUtils::getID(received, id, wrapped);
    if (packet && packet->size() > size) {
        std::abort();
    }
    uint32_t time = 0;
    udpTunnelUtils::parseKeepAliveEcho(bufferOf(data, size), time);
    udpTunnelUtils::isNegotiationAccepted(bufferOf(data, size));
    udpTunnelUtils::isCloseRequest(bufferOf(data, size));

    const uint16_t given = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 1;
    BufferPtr tunnelled = udpTunnelUtils::setID(bufferOf(data, size), given);
    if (tunnelled) {
        BufferPtr copy = tunnelled;
        BufferPtr back = udpTunnelUtils::getID(copy, id, wrapped);
        if (!back || id != given) {
            std::abort();
        }
    }
    return 0;
}
