// Fragmentation of the VPN mode's data packets: an IP packet longer than the threshold travels as
// exactly two data messages, the second carrying a copy of the packet's IP header in front of its
// bytes, and the receiver puts the halves back together, in whichever order they come. Every
// length read from a received message is checked against the bytes it holds. Engine thread only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/BufferAllocatedType.h"

namespace kvproxy {

class PackageFragment {
public:
    static constexpr uint32_t kSlots = 64;
    // Fragment offsets count in units of this many bytes.
    static constexpr uint32_t kOffsetUnit = 60;

    explicit PackageFragment(uint32_t threshold);

    // The messages to send for one IPv4 packet, in order, each with its data header; the packet
    // buffer is changed in place and may itself be one of them. An empty packet gives none (and
    // still uses a packet id).
    std::vector<BufferPtr> fragment(const BufferPtr& packet);
    // A whole IP packet (data header removed) once one is complete; none while a fragment waits
    // for its partner or when the message is unusable.
    BufferPtr reassemble(const BufferPtr& message);

    void setCheckKey(uint32_t key) { m_checkKey = key; }
    void setMtu(uint32_t threshold) { m_mtu = threshold; }
    uint32_t getMtu() const { return m_mtu; }
    uint32_t nextPacketId() const { return m_packetId; }

private:
    // The first n bytes of the packet in a new buffer; the packet keeps the rest behind a copy of
    // its IP header. None when the packet is shorter than its header or than n.
    BufferPtr splitPacket(const BufferPtr& packet, size_t n);
    // The packet of two fragments of one packet id, or none when they do not fit together.
    BufferPtr mergeFragments(const BufferPtr& a, const BufferPtr& b);

    uint32_t m_mtu;
    uint32_t m_packetId = 0;
    uint32_t m_checkKey = 0;
    std::array<std::vector<BufferPtr>, kSlots> m_slots;
};

} // namespace kvproxy
