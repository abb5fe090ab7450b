// The virtio-net header, checksum completion and the joining of TCP segments into large ones.
#include "platform/tun/TunOffload.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace platform {

namespace {

constexpr uint8_t kTcpProtocol = 6;
constexpr uint8_t kTcpFin = 0x01;
constexpr uint8_t kTcpPsh = 0x08;
constexpr uint8_t kTcpAck = 0x10;
constexpr size_t kMaxIpPacket = 0xFFFF;

uint16_t load16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

uint32_t load32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

void store16(uint8_t* bytes, uint16_t value)
{
    bytes[0] = static_cast<uint8_t>(value >> 8);
    bytes[1] = static_cast<uint8_t>(value);
}

// The IPv4 and TCP headers of a packet that may join or start a large segment.
struct TcpSegment {
    size_t ipHeader = 0;
    size_t tcpHeader = 0;
    size_t payload = 0;
    uint32_t sequence = 0;
    uint8_t flags = 0;
};

std::optional<TcpSegment> tcpSegmentOf(std::span<const uint8_t> packet)
{
    if (packet.size() < 40 || packet[0] >> 4 != 4 || packet[9] != kTcpProtocol) {
        return std::nullopt;
    }
    TcpSegment segment;
    segment.ipHeader = static_cast<size_t>(packet[0] & 0x0F) * 4;
    const bool fragment = (load16(&packet[6]) & 0x3FFF) != 0;
    if (segment.ipHeader < 20 || fragment || load16(&packet[2]) != packet.size() ||
        segment.ipHeader + 20 > packet.size()) {
        return std::nullopt;
    }
    const uint8_t* tcp = packet.data() + segment.ipHeader;
    segment.tcpHeader = static_cast<size_t>(tcp[12] >> 4) * 4;
    if (segment.tcpHeader < 20 || segment.ipHeader + segment.tcpHeader > packet.size()) {
        return std::nullopt;
    }
    segment.payload = packet.size() - segment.ipHeader - segment.tcpHeader;
    segment.sequence = load32(tcp + 4);
    segment.flags = tcp[13];
    return segment;
}

// Whether two segments' headers say the same but for what differs from segment to segment (the
// IP length, identification and checksum; the sequence number, flags and TCP checksum).
bool sameConnectionHeaders(const uint8_t* a, const uint8_t* b, const TcpSegment& segment)
{
    const size_t ip = segment.ipHeader;
    if (std::memcmp(a, b, 2) != 0 || std::memcmp(a + 6, b + 6, 4) != 0 || std::memcmp(a + 12, b + 12, ip - 12) != 0) {
        return false;
    }
    const uint8_t* ta = a + ip;
    const uint8_t* tb = b + ip;
    return std::memcmp(ta, tb, 4) == 0 && std::memcmp(ta + 8, tb + 8, 5) == 0 &&
           std::memcmp(ta + 14, tb + 14, 2) == 0 && std::memcmp(ta + 18, tb + 18, segment.tcpHeader - 18) == 0;
}

} // namespace

VnetHeader VnetHeader::read(const uint8_t* bytes)
{
    VnetHeader header;
    header.flags = bytes[0];
    header.gsoType = bytes[1];
    std::memcpy(&header.headerLength, bytes + 2, 2);
    std::memcpy(&header.gsoSize, bytes + 4, 2);
    std::memcpy(&header.checksumStart, bytes + 6, 2);
    std::memcpy(&header.checksumOffset, bytes + 8, 2);
    return header;
}

void VnetHeader::write(uint8_t* bytes) const
{
    bytes[0] = flags;
    bytes[1] = gsoType;
    std::memcpy(bytes + 2, &headerLength, 2);
    std::memcpy(bytes + 4, &gsoSize, 2);
    std::memcpy(bytes + 6, &checksumStart, 2);
    std::memcpy(bytes + 8, &checksumOffset, 2);
}

uint32_t addChecksum(uint32_t sum, std::span<const uint8_t> bytes)
{
    uint64_t total = sum;
    size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        total += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    }
    if (i < bytes.size()) {
        total += static_cast<uint32_t>(bytes[i] << 8);
    }
    while (total >> 32 != 0) {
        total = (total & 0xFFFFFFFFu) + (total >> 32);
    }
    return static_cast<uint32_t>(total);
}

uint16_t foldChecksum(uint32_t sum)
{
    while (sum >> 16 != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(sum);
}

ReadPacketKind acceptPacket(const VnetHeader& header, std::span<uint8_t> packet)
{
    const uint8_t gso = header.gsoType & static_cast<uint8_t>(~VnetHeader::kGsoEcn);
    if (gso == VnetHeader::kGsoTcpV4 || gso == VnetHeader::kGsoTcpV6) {
        if (header.gsoSize == 0 || header.headerLength > packet.size()) {
            return ReadPacketKind::Malformed;
        }
        return ReadPacketKind::LargeSegment;
    }
    if (gso != VnetHeader::kGsoNone) {
        return ReadPacketKind::Malformed; // a kind of large packet this device was not offered
    }
    if ((header.flags & VnetHeader::kNeedsChecksum) != 0) {
        const size_t start = header.checksumStart;
        const size_t field = start + header.checksumOffset;
        if (start > packet.size() || field + 2 > packet.size()) {
            return ReadPacketKind::Malformed;
        }
        // The field holds the pseudo-header's sum already: the sum from the start covers both.
        uint16_t checksum = static_cast<uint16_t>(~foldChecksum(addChecksum(0, packet.subspan(start))));
        if (checksum == 0) {
            checksum = 0xFFFF; // a UDP checksum of 0 would mean none
        }
        store16(&packet[field], checksum);
    }
    return ReadPacketKind::Plain;
}

TunWriteBatch::TunWriteBatch(bool offload, size_t mtu, size_t arenaBytes) : m_offload(offload), m_mtu(mtu)
{
    m_arena.resize(std::max(arenaBytes, kMaxIpPacket));
    m_frames.reserve(256);
}

bool TunWriteBatch::add(std::span<const uint8_t> packet, bool checksumLeft)
{
    if (packet.empty()) {
        return true;
    }
    if (m_offload && !m_frames.empty() && m_frames.back().open) {
        if (join(m_frames.back(), packet)) {
            ++m_packets;
            return true;
        }
    }
    if (m_used + packet.size() > m_arena.size()) {
        return false;
    }
    Frame frame;
    frame.offset = m_used;
    frame.size = packet.size();
    std::memcpy(m_arena.data() + m_used, packet.data(), packet.size());
    m_used += packet.size();
    const auto segment = m_offload || checksumLeft ? tcpSegmentOf(packet) : std::nullopt;
    if (m_offload && segment) {
        frame.segmentSize = static_cast<uint16_t>(segment->payload);
        // A segment that ends a push or the stream leads no large segment: nothing may follow it.
        frame.open = segment->payload > 0 && segment->flags == kTcpAck;
        frame.checksumLeft = checksumLeft;
    } else if (checksumLeft && segment) {
        // No device to finish it: the field's pseudo-header sum plus the segment's is the whole sum.
        const std::span<uint8_t> copy(m_arena.data() + frame.offset, frame.size);
        const std::span<uint8_t> tcp = copy.subspan(segment->ipHeader);
        store16(&tcp[16], static_cast<uint16_t>(~foldChecksum(addChecksum(0, tcp))));
    }
    m_frames.push_back(frame);
    ++m_packets;
    return true;
}

bool TunWriteBatch::join(Frame& last, std::span<const uint8_t> packet)
{
    const auto next = tcpSegmentOf(packet);
    if (!next || next->payload == 0 || next->payload > last.segmentSize) {
        return false;
    }
    uint8_t* head = m_arena.data() + last.offset;
    const auto first = tcpSegmentOf({head, last.size});
    if (!first || first->ipHeader != next->ipHeader || first->tcpHeader != next->tcpHeader ||
        !sameConnectionHeaders(head, packet.data(), *first)) {
        return false;
    }
    const uint8_t extra = next->flags & static_cast<uint8_t>(~(kTcpPsh | kTcpFin));
    const size_t headers = first->ipHeader + first->tcpHeader;
    if (extra != kTcpAck || next->sequence != first->sequence + static_cast<uint32_t>(last.size - headers) ||
        last.size + next->payload > kMaxIpPacket || m_used + next->payload > m_arena.size()) {
        return false;
    }
    std::memcpy(m_arena.data() + m_used, packet.data() + headers, next->payload);
    m_used += next->payload;
    last.size += next->payload;
    ++last.segments;
    store16(head + 2, static_cast<uint16_t>(last.size));
    // The large segment's flags are its last segment's: the kernel clears a push and a FIN on
    // all but the last piece when it cuts it.
    head[first->ipHeader + 13] = next->flags;
    last.open = next->payload == last.segmentSize && next->flags == kTcpAck;
    return true;
}

void TunWriteBatch::finish()
{
    if (!m_offload) {
        return;
    }
    for (Frame& frame : m_frames) {
        if (frame.segments > 1) {
            markLarge(frame, frame.segmentSize);
        } else if (frame.checksumLeft && frame.size <= m_mtu) {
            // The field holds the pseudo-header's sum; the device adds the segment's.
            if (const auto segment = tcpSegmentOf(packet(frame))) {
                frame.header.flags = VnetHeader::kNeedsChecksum;
                frame.header.checksumStart = static_cast<uint16_t>(segment->ipHeader);
                frame.header.checksumOffset = 16;
            }
        } else if (frame.size > m_mtu) {
            // A large segment read earlier and written back as it came: cut at the link's size.
            if (const auto segment = tcpSegmentOf(packet(frame));
                segment && m_mtu > segment->ipHeader + segment->tcpHeader) {
                markLarge(frame, static_cast<uint16_t>(m_mtu - segment->ipHeader - segment->tcpHeader));
            }
        }
    }
}

void TunWriteBatch::markLarge(Frame& frame, uint16_t segmentSize)
{
    uint8_t* head = m_arena.data() + frame.offset;
    const auto segment = tcpSegmentOf({head, frame.size});
    if (!segment || segmentSize == 0) {
        return;
    }
    store16(head + 10, 0);
    store16(head + 10, static_cast<uint16_t>(~foldChecksum(addChecksum(0, {head, segment->ipHeader}))));
    // The TCP checksum field holds the pseudo-header's sum; whoever cuts the segment completes it.
    const size_t tcpLength = frame.size - segment->ipHeader;
    uint32_t pseudo = addChecksum(0, {head + 12, 8});
    pseudo += kTcpProtocol + static_cast<uint32_t>(tcpLength);
    store16(head + segment->ipHeader + 16, foldChecksum(pseudo));
    frame.header.flags = VnetHeader::kNeedsChecksum;
    frame.header.gsoType = VnetHeader::kGsoTcpV4;
    frame.header.headerLength = static_cast<uint16_t>(segment->ipHeader + segment->tcpHeader);
    frame.header.gsoSize = segmentSize;
    frame.header.checksumStart = static_cast<uint16_t>(segment->ipHeader);
    frame.header.checksumOffset = 16;
}

void TunWriteBatch::clear()
{
    m_frames.clear();
    m_used = 0;
    m_packets = 0;
}

} // namespace platform
