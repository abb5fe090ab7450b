// Reassembly of one datagram sent as four fragments, from the first fragment to the gathered
// datagram, as a relay tunnel's receive path does it.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/uio.h>

#include <cstdint>
#include <vector>

#include "fragment/packet.h"

namespace {

void BM_ReassembleFourFragments(benchmark::State& state)
{
    packetManager manager;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    const std::vector<uint8_t> piece(350, 0x5A);
    uint8_t id = 0;
    iovec entries[4];
    for (auto _ : state) {
        std::shared_ptr<udpPacket> packet;
        for (uint8_t index = 0; index < 4; ++index) {
            packet = manager.addFragment(&peer, sizeof peer, piece.data(), piece.size(), id, index, index == 3);
        }
        msghdr message{};
        message.msg_iov = entries;
        message.msg_iovlen = 4;
        benchmark::DoNotOptimize(packet->assemble(&message));
        ++id;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4 * 350);
}
BENCHMARK(BM_ReassembleFourFragments);

} // namespace
