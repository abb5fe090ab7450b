#include "vpn/PackageFragment.h"

#include <cstring>

#include "client/BufferManager.h"
#include "common/FarloLog.h"
#include "vpn/VpnMessage.h"

namespace kvproxy {

namespace {

// The IPv4 header length from the first byte of a packet.
size_t ipHeaderLength(uint8_t firstByte)
{
    return static_cast<size_t>(firstByte * 4U) & 60U;
}

} // namespace

PackageFragment::PackageFragment(uint32_t threshold) : m_mtu(threshold)
{
}

BufferPtr PackageFragment::splitPacket(const BufferPtr& packet, size_t n)
{
    if (packet->empty()) {
        return BufferPtr();
    }
    const size_t header = ipHeaderLength(packet->data()[0]);
    if (packet->size() < header || packet->size() < n || n < header) {
        return BufferPtr();
    }
    BufferPtr front = Singleton<BufferManager>::instance()->allocateFrame();
    front->append(packet->data(), n);
    packet->advance(n);
    uint8_t* copy = packet->prepend(header);
    std::memcpy(copy, front->data(), header);
    return front;
}

std::vector<BufferPtr> PackageFragment::fragment(const BufferPtr& packet)
{
    std::vector<BufferPtr> messages;
    const uint32_t packetId = m_packetId++;
    int64_t remaining = packet ? static_cast<int64_t>(packet->size()) : 0;
    if (remaining <= 0) {
        return messages;
    }
    if (m_mtu >= remaining) {
        VpnMessage::buildDataHeader(packet, m_checkKey, packetId, 0, false);
        messages.push_back(packet);
        return messages;
    }
    // k units of 60 bytes make the first message, header included.
    const uint8_t k = static_cast<uint8_t>(remaining / 120 + 1);
    const size_t cut = static_cast<size_t>(k) * kOffsetUnit - kVpnDataHeaderSize;
    BufferPtr first = splitPacket(packet, cut);
    if (!first) {
        return messages;
    }
    VpnMessage::buildDataHeader(first, m_checkKey, packetId, 0, true);
    messages.push_back(first);
    remaining -= static_cast<int64_t>(cut);
    if (remaining <= 0) {
        return messages;
    }
    if (m_mtu >= remaining) {
        VpnMessage::buildDataHeader(packet, m_checkKey, packetId, k, true);
        messages.push_back(packet);
        return messages;
    }
    // Longer than two messages can describe: the front of the rest goes, the remainder not.
    const uint8_t k2 = static_cast<uint8_t>(remaining / 120 + 1);
    BufferPtr second = splitPacket(packet, static_cast<size_t>(k2) * kOffsetUnit - kVpnDataHeaderSize);
    if (second) {
        VpnMessage::buildDataHeader(second, m_checkKey, packetId, k, true);
        messages.push_back(second);
    }
    return messages;
}

BufferPtr PackageFragment::reassemble(const BufferPtr& message)
{
    const std::optional<VpnDataHeader> header = VpnMessage::dataHeader(message);
    if (!header) {
        KV_LOG_ERROR("get data buffer controller header failed");
        return BufferPtr();
    }
    if (!header->isFragment()) {
        message->advance(kVpnDataHeaderSize);
        return message;
    }
    std::vector<BufferPtr>& slot = m_slots[header->packetId % kSlots];
    if (!slot.empty() && VpnMessage::dataHeader(slot.front())->packetId != header->packetId) {
        slot.clear(); // a packet that never got its partner
    }
    slot.push_back(message);
    if (slot.size() < 2) {
        return BufferPtr();
    }
    BufferPtr merged = mergeFragments(slot[0], slot[1]);
    slot.clear();
    if (!merged) {
        return BufferPtr();
    }
    merged->advance(kVpnDataHeaderSize);
    return merged;
}

BufferPtr PackageFragment::mergeFragments(const BufferPtr& a, const BufferPtr& b)
{
    const VpnDataHeader ha = *VpnMessage::dataHeader(a);
    const VpnDataHeader hb = *VpnMessage::dataHeader(b);
    // The second fragment's offset must be where the first one ends; the first one's own length
    // field is checked against what it holds, so the offset cannot point past its bytes.
    auto join = [](const BufferPtr& first, const VpnDataHeader& firstHeader, const BufferPtr& second) -> BufferPtr {
        if (firstHeader.totalLength != first->size() || second->size() <= kVpnDataHeaderSize) {
            return BufferPtr();
        }
        const size_t copiedHeader = ipHeaderLength(second->data()[kVpnDataHeaderSize]);
        if (second->size() < kVpnDataHeaderSize + copiedHeader) {
            return BufferPtr();
        }
        const size_t skip = kVpnDataHeaderSize + copiedHeader;
        const size_t more = second->size() - skip;
        // Joined in the first's buffer when it has the room, else in one of the packet's size: a
        // peer's two halves may together be longer than one read frame.
        BufferPtr joined = first;
        if (first->tailroom() < more) {
            joined = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(first->size() + more));
            joined->append(first->data(), first->size());
        }
        joined->append(second->data() + skip, more);
        return joined;
    };
    if (hb.fragmentByte <= 1 && static_cast<uint32_t>(ha.fragmentByte >> 1) * kOffsetUnit == hb.totalLength) {
        return join(b, hb, a);
    }
    if (ha.fragmentByte <= 1 && static_cast<uint32_t>(hb.fragmentByte >> 1) * kOffsetUnit == ha.totalLength) {
        return join(a, ha, b);
    }
    return BufferPtr();
}

} // namespace kvproxy
