// Feeds fragment sequences from the network side into the reassembly table and checks what comes
// out: a complete datagram has every piece up to its last mark, stays within an IP datagram's
// length, and gathers without touching freed memory.
//
// Input: records of 5 header bytes and a payload: control (bit 0 peer, bit 1 a long payload,
// bits 2-7 time step in 100 ms), packet id, fragment index, last mark, payload length.
#include <netinet/in.h>
#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fragment/hopPacket.h"
#include "fragment/packet.h"

namespace {

template <typename Manager> void run(const uint8_t* data, size_t size)
{
    Manager manager;
    auto now = Manager::Clock::now();
    sockaddr_in peers[2]{};
    peers[0].sin_family = peers[1].sin_family = AF_INET;
    peers[1].sin_addr.s_addr = htonl(0x7F000002);
    const std::string longPayload(255 * 129, 'L');

    size_t pos = 0;
    while (size - pos >= 5) {
        const uint8_t control = data[pos];
        const uint8_t id = data[pos + 1];
        const uint8_t index = data[pos + 2];
        const uint8_t last = data[pos + 3];
        size_t length = data[pos + 4];
        pos += 5;
        const uint8_t* payload = data + pos;
        if ((control & 2) != 0) {
            payload = reinterpret_cast<const uint8_t*>(longPayload.data());
            length *= 129;
        } else {
            length = std::min(length, size - pos);
            pos += length;
        }
        now += std::chrono::milliseconds(100 * (control >> 2));
        const sockaddr_in& peer = peers[control & 1];
        auto packet = manager.addFragmentAt(now, &peer, sizeof peer, payload, length, id, index, last);
        if (!packet) {
            continue;
        }
        const int32_t count = packet->fragmentCount();
        if (count < 1) {
            __builtin_trap();
        }
        std::vector<iovec> entries(static_cast<size_t>(count));
        msghdr message{};
        message.msg_iov = entries.data();
        message.msg_iovlen = entries.size();
        if (packet->assemble(&message) != 0) {
            continue;
        }
        size_t total = 0;
        volatile uint8_t sink = 0;
        for (const iovec& entry : entries) {
            if (entry.iov_base == nullptr && entry.iov_len != 0) {
                __builtin_trap();
            }
            for (size_t i = 0; i < entry.iov_len; ++i) {
                sink = sink ^ static_cast<const uint8_t*>(entry.iov_base)[i];
            }
            total += entry.iov_len;
        }
        if (total > Manager::maxDatagramBytes) {
            __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    run<packetManager>(data, size);
    run<HopPacketManager>(data, size);
    return 0;
}
