// Feeds arbitrary offload headers and packets to the tun device's offload code. The input is one
// byte choosing the link's MTU, a virtio-net header, then packets, each behind a two-byte length.
// The first packet goes through acceptPacket behind that header; all of them then go into one
// write batch (the bits of the first byte also say which of them come with their TCP checksum left
// to the device), then into a batch for a plain device. Nothing may read or write outside a packet,
// and every frame the batch builds must say what it carries: a large segment's IP length is its
// size and its payload is exactly the joined packets' payloads in order; a sum the device is to
// complete lies inside its frame.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "platform/tun/TunOffload.h"

namespace {

uint16_t load16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

// The IPv4 and TCP header length of a packet the batch may join, or 0.
size_t tcpHeadersOf(std::span<const uint8_t> packet)
{
    if (packet.size() < 40 || packet[0] >> 4 != 4 || packet[9] != 6) {
        return 0;
    }
    const size_t ip = static_cast<size_t>(packet[0] & 0x0F) * 4;
    if (ip < 20 || ip + 20 > packet.size()) {
        return 0;
    }
    const size_t tcp = static_cast<size_t>(packet[ip + 12] >> 4) * 4;
    return tcp < 20 || ip + tcp > packet.size() ? 0 : ip + tcp;
}

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 + platform::VnetHeader::kSize) {
        return 0;
    }
    const size_t mtu = 68 + static_cast<size_t>(data[0]) * 8;
    const platform::VnetHeader header = platform::VnetHeader::read(data + 1);
    std::vector<std::vector<uint8_t>> packets;
    for (size_t at = 1 + platform::VnetHeader::kSize; at + 2 <= size;) {
        const size_t length = std::min<size_t>(load16(data + at), size - at - 2);
        packets.emplace_back(data + at + 2, data + at + 2 + length);
        at += 2 + length;
    }
    if (!packets.empty()) {
        // A copy exactly as long as the packet, so a read or write past it is caught.
        std::vector<uint8_t> first(packets.front());
        const platform::ReadPacketKind kind = platform::acceptPacket(header, first);
        if (kind == platform::ReadPacketKind::LargeSegment) {
            check(header.gsoSize != 0 && header.headerLength <= first.size());
        }
    }

    const auto checksumLeft = [&](size_t index) { return ((data[0] >> (index % 8)) & 1) != 0; };
    platform::TunWriteBatch batch(true, mtu, 4096);
    // Which input packets each frame holds, in order.
    std::vector<std::vector<size_t>> members;
    for (size_t index = 0; index < packets.size(); ++index) {
        if (packets[index].empty()) {
            continue;
        }
        const size_t before = batch.frameCount();
        if (!batch.add(packets[index], checksumLeft(index))) {
            break;
        }
        if (batch.frameCount() == before) {
            check(!members.empty());
            members.back().push_back(index);
        } else {
            members.push_back({index});
        }
    }
    batch.finish();
    check(members.size() == batch.frameCount());
    for (size_t f = 0; f < batch.frameCount(); ++f) {
        const platform::TunWriteBatch::Frame& frame = batch.frame(f);
        const std::span<const uint8_t> bytes = batch.packet(frame);
        check(frame.segments == members[f].size());
        const std::vector<uint8_t>& lead = packets[members[f].front()];
        if ((frame.header.flags & platform::VnetHeader::kNeedsChecksum) != 0) {
            check(size_t{frame.header.checksumStart} + frame.header.checksumOffset + 2 <= bytes.size());
        }
        if (frame.segments == 1) {
            check(bytes.size() == lead.size());
            continue;
        }
        const size_t headers = tcpHeadersOf(lead);
        check(headers != 0 && load16(bytes.data() + 2) == bytes.size());
        check(frame.header.gsoSize != 0 && frame.header.headerLength == headers);
        std::vector<uint8_t> payload(lead.begin() + static_cast<std::ptrdiff_t>(headers), lead.end());
        for (size_t m = 1; m < members[f].size(); ++m) {
            const std::vector<uint8_t>& next = packets[members[f][m]];
            payload.insert(payload.end(), next.begin() + static_cast<std::ptrdiff_t>(headers), next.end());
        }
        check(bytes.size() == headers + payload.size());
        check(std::memcmp(bytes.data() + headers, payload.data(), payload.size()) == 0);
    }

    // Without offloads every packet is its own frame with nothing left for the device.
    platform::TunWriteBatch plain(false, mtu, 4096);
    for (size_t index = 0; index < packets.size(); ++index) {
        if (!packets[index].empty() && !plain.add(packets[index], checksumLeft(index))) {
            break;
        }
    }
    plain.finish();
    for (size_t f = 0; f < plain.frameCount(); ++f) {
        check(plain.frame(f).header.flags == 0 && plain.frame(f).segments == 1);
    }
    return 0;
}
