// Fuzz target for the VPN mode's reassembly: the input cut into messages, each handed to the
// reassembly as a server could send it; a packet that comes out never exceeds what went in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "client/BufferManager.h"
#include "vpn/PackageFragment.h"

using namespace kvproxy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PackageFragment receiver(1200);
    size_t at = 0;
    size_t total = 0;
    // Each message: one length byte (times 16), then that many bytes.
    while (at < size) {
        const size_t length = std::min<size_t>(static_cast<size_t>(data[at]) * 16, size - at - 1);
        ++at;
        BufferPtr message = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(length));
        message->append(data + at, length);
        at += length;
        total += length;
        BufferPtr packet = receiver.reassemble(message);
        if (packet && packet->size() > total) {
            std::abort();
        }
    }
    // The sending side over the same bytes as one packet.
    PackageFragment sender(1200);
    BufferPtr packet = Singleton<BufferManager>::instance()->allocateFrame();
    packet->append(data, std::min<size_t>(size, 4000));
    for (const BufferPtr& message : sender.fragment(packet)) {
        if (message->size() > 4000 + 24 + 60) {
            std::abort();
        }
    }
    return 0;
}
