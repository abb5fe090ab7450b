// The datagram that every link of a multi-link tunnel carries both ways: a flagged, sequenced
// header with the flow's far address, whole or as one fragment of a larger datagram; and the
// window that keeps only the first copy of each sequence number. Pure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "multi_hop_session/prot/hop_wire.h"

namespace kvproxy::hop {

struct DatagramHeader {
    uint8_t flag = 0;
    uint32_t sequence = 0;
    uint8_t packetId = 0;
    uint8_t index = 0;
    uint16_t port = 0;
    uint32_t address = 0; // IPv4, host order
};

// Writes the 11-byte header of a whole datagram (`fragment` false) or the 13-byte header of a
// fragment into `out`, which holds at least that many bytes; returns the header size.
size_t writeDatagramHeader(const DatagramHeader& header, bool fragment, uint8_t* out);

struct DatagramView {
    enum class Status {
        Whole,
        Fragment,
        Short,   // fewer bytes than its header
        NotData, // flag bit 7 clear
    } status = Status::Short;
    DatagramHeader header;
    bool sequenced = false;
    bool last = false;
    size_t headerSize = 0; // the payload follows
};
DatagramView readDatagram(std::span<const uint8_t> bytes);

// Keeps, per slot (the sequence number's low 9 bits), the newest sequence number seen. Numbers are
// compared in serial-number arithmetic (RFC 1982), so the peer's counter wrapping from 2^32 - 1 to
// 0 goes on being accepted.
class DuplicateWindow {
public:
    // True for the first copy of a number that is newer than the one its slot holds.
    bool accept(uint32_t sequence);

private:
    std::array<uint32_t, kDuplicateSlots> m_newest{};
    std::array<bool, kDuplicateSlots> m_used{};
};

} // namespace kvproxy::hop
