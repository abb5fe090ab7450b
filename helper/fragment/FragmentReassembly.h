// Reassembly of datagrams that a relay tunnel sent in fragments. Each fragment's tunnel header
// carries a one-byte packet id, a one-byte fragment index and a last mark (the headers themselves
// belong to the tunnels). A manager keeps 256 slots, one per packet id, each holding at most one
// partial datagram; a complete datagram is handed to the caller, which gathers its fragments in
// index order with assemble(). The relay tunnels and the multi-link tunnel instantiate this with
// their own tag (fragment/packet.h, fragment/hopPacket.h). No locking: callers serialise.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/FarloLog.h"

namespace kvproxy::fragment {

// One received fragment: an owned copy of its bytes, exactly as long as the fragment.
template <typename Tag> class ReassemblyFragment {
public:
    ReassemblyFragment(const void* data, uint64_t size) : m_data(size == 0 ? nullptr : new uint8_t[size]), m_size(size)
    {
        if (size != 0) {
            std::memcpy(m_data.get(), data, size);
        }
    }
    virtual ~ReassemblyFragment() = default;

    const uint8_t* data() const noexcept { return m_data.get(); }
    uint64_t size() const noexcept { return m_size; }

private:
    std::unique_ptr<uint8_t[]> m_data;
    uint64_t m_size;
};

// One datagram under reassembly.
template <typename Tag> class ReassemblyPacket {
public:
    using Fragment = ReassemblyFragment<Tag>;
    using Clock = std::chrono::steady_clock;
    static constexpr uint32_t peerAddressCapacity = 28; // an IPv6 socket address

    // Keeps a copy of at most 28 bytes of the peer's socket address and the length as passed.
    ReassemblyPacket(const void* peerAddress, uint32_t peerAddressLength) : m_peerAddressLength(peerAddressLength)
    {
        if (peerAddress != nullptr) {
            std::memcpy(m_peerAddress, peerAddress, std::min(peerAddressLength, peerAddressCapacity));
        }
    }
    virtual ~ReassemblyPacket() = default;

    // Stores the fragment at its index (a later duplicate replaces an earlier copy; a later last
    // mark overrides an earlier one). Only the low byte of index and mark count. True when every
    // fragment from 0 to the last-marked index is there.
    bool addFragment(const void* data, uint64_t length, uint32_t index, uint32_t last)
    {
        const size_t slot = index & 0xFFu;
        if (slot >= m_fragments.size()) {
            m_fragments.resize(slot + 1);
        }
        if (m_fragments[slot]) {
            m_storedBytes -= m_fragments[slot]->size();
        }
        m_fragments[slot] = std::make_shared<Fragment>(data, length);
        m_storedBytes += length;
        if ((last & 0xFFu) != 0) {
            m_lastIndex = static_cast<int32_t>(slot);
        }
        if (m_lastIndex < 0) {
            return false;
        }
        for (int32_t i = 0; i <= m_lastIndex; ++i) {
            if (!m_fragments[static_cast<size_t>(i)]) {
                return false;
            }
        }
        return true;
    }

    // lastIndex + 1; 0 while no fragment with the last mark has arrived.
    int32_t fragmentCount() const noexcept { return m_lastIndex + 1; }

    // Points the caller's msg_iov entries at the fragments in index order (references, no copy).
    // -1 when msg_iovlen differs from the number of fragment entries (or no array is given); a
    // missing fragment gives the entry (null, 0).
    int assemble(msghdr* message) const
    {
        if (message == nullptr || message->msg_iovlen != m_fragments.size() ||
            (message->msg_iovlen != 0 && message->msg_iov == nullptr)) {
            return -1;
        }
        for (size_t i = 0; i < m_fragments.size(); ++i) {
            iovec& entry = message->msg_iov[i];
            if (m_fragments[i]) {
                entry.iov_base = const_cast<uint8_t*>(m_fragments[i]->data());
                entry.iov_len = m_fragments[i]->size();
            } else {
                KV_LOG_DEBUG("invalid fragment index %d fragments %d\r\n", static_cast<int>(i),
                             static_cast<int>(m_fragments.size()));
                entry.iov_base = nullptr;
                entry.iov_len = 0;
            }
        }
        return 0;
    }

    const uint8_t* peerAddress() const noexcept { return m_peerAddress; }
    uint32_t peerAddressLength() const noexcept { return m_peerAddressLength; }

    bool samePeer(const void* peerAddress, uint32_t peerAddressLength) const noexcept
    {
        if (peerAddressLength != m_peerAddressLength) {
            return false;
        }
        const uint32_t compared = std::min(peerAddressLength, peerAddressCapacity);
        return compared == 0 || (peerAddress != nullptr && std::memcmp(peerAddress, m_peerAddress, compared) == 0);
    }

    // Bytes held after storing a fragment of this length at this index.
    uint64_t storedBytesWith(uint32_t index, uint64_t length) const noexcept
    {
        const size_t slot = index & 0xFFu;
        const uint64_t replaced = slot < m_fragments.size() && m_fragments[slot] ? m_fragments[slot]->size() : 0;
        return m_storedBytes - replaced + length;
    }

    // Set by the manager when it makes the packet: the packet id counted on across wraps, and when.
    void setOrigin(uint64_t sequence, Clock::time_point created) noexcept
    {
        m_sequence = sequence;
        m_created = created;
    }
    uint64_t sequence() const noexcept { return m_sequence; }
    Clock::time_point created() const noexcept { return m_created; }

private:
    std::vector<std::shared_ptr<Fragment>> m_fragments;
    int32_t m_lastIndex = -1;
    uint8_t m_peerAddress[peerAddressCapacity] = {};
    uint32_t m_peerAddressLength;
    uint64_t m_storedBytes = 0;
    uint64_t m_sequence = 0;
    Clock::time_point m_created{};
};

// The 256 packet-id slots of one tunnel.
template <typename Tag> class ReassemblyManager {
public:
    using Packet = ReassemblyPacket<Tag>;
    using Clock = typename Packet::Clock;
    static constexpr size_t slotCount = 256;
    // No IP datagram is longer; fragments that would make one longer are not a datagram.
    static constexpr uint64_t maxDatagramBytes = 65535;
    // Fragments of one datagram travel back to back; a partial datagram this old is abandoned and
    // a new fragment with its id starts a new datagram rather than joining it.
    static constexpr std::chrono::seconds staleAfter{2};

    ReassemblyManager() : m_packets(slotCount) {}
    virtual ~ReassemblyManager() = default;

    // Adds one fragment; returns the complete datagram (which leaves its slot), or null while it is
    // incomplete or when the fragment was refused. Each fragment, a refused one too, also releases
    // the partial datagrams of ids - 3, - 4 and - 5, so a datagram can still complete while
    // fragments of the next two arrive.
    std::shared_ptr<Packet> addFragment(const void* peerAddress, uint32_t peerAddressLength, const void* data,
                                        uint64_t length, uint8_t packetId, uint8_t index, uint8_t last)
    {
        return addFragmentAt(Clock::now(), peerAddress, peerAddressLength, data, length, packetId, index, last);
    }

    // The same at a given time (tests).
    std::shared_ptr<Packet> addFragmentAt(typename Clock::time_point now, const void* peerAddress,
                                          uint32_t peerAddressLength, const void* data, uint64_t length,
                                          uint8_t packetId, uint8_t index, uint8_t last)
    {
        std::shared_ptr<Packet> complete =
            place(now, peerAddress, peerAddressLength, data, length, packetId, index, last);
        for (unsigned back = 3; back <= 5; ++back) {
            m_packets[static_cast<uint8_t>(packetId - back)].reset();
        }
        return complete;
    }

private:
    // Adds the fragment to the slot of its id: the complete datagram, or null.
    std::shared_ptr<Packet> place(typename Clock::time_point now, const void* peerAddress, uint32_t peerAddressLength,
                                  const void* data, uint64_t length, uint8_t packetId, uint8_t index, uint8_t last)
    {
        std::shared_ptr<Packet>& slot = m_packets[packetId];
        const uint64_t sequence = unwrap(packetId);
        if (slot) {
            // A fragment from another peer never joins this datagram.
            if (!slot->samePeer(peerAddress, peerAddressLength)) {
                return nullptr;
            }
            // Same id, but a later datagram: the id came round again, or the partial one is too old.
            if (slot->sequence() != sequence || now - slot->created() > staleAfter) {
                slot.reset();
            }
        }
        if (!slot) {
            slot = std::make_shared<Packet>(peerAddress, peerAddressLength);
            slot->setOrigin(sequence, now);
        }
        m_newest = std::max(m_newest, sequence);

        std::shared_ptr<Packet> complete;
        if (slot->storedBytesWith(index, length) > maxDatagramBytes) {
            slot.reset(); // oversized: drop the whole datagram
        } else if (slot->addFragment(data, length, index, last)) {
            complete = std::move(slot);
            slot.reset();
        }
        return complete;
    }

    // Counts packet ids on across wraps of the one-byte id: the id is placed within 127 of the
    // newest accepted id.
    uint64_t unwrap(uint8_t packetId) const noexcept
    {
        const auto delta = static_cast<int8_t>(static_cast<uint8_t>(packetId - static_cast<uint8_t>(m_newest)));
        return m_newest + static_cast<uint64_t>(static_cast<int64_t>(delta));
    }

    std::vector<std::shared_ptr<Packet>> m_packets;
    // Far from 0 so that counting back never wraps; its low byte is the newest id.
    uint64_t m_newest = uint64_t{1} << 32;
};

} // namespace kvproxy::fragment
