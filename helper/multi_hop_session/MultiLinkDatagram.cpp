/*
 * Turns the datagram header into big-endian bytes and back, and filters out repeated sequence
 * numbers. The flag byte picks the layout: port and address start at byte 5, or at byte 7 in a
 * fragment.
 */
#include "multi_hop_session/MultiLinkDatagram.h"

namespace kvproxy::hop {

namespace {

void put16(uint8_t* out, uint16_t value)
{
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

void put32(uint8_t* out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

uint16_t get16(const uint8_t* in)
{
    return static_cast<uint16_t>((in[0] << 8) | in[1]);
}

uint32_t get32(const uint8_t* in)
{
    return (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
           (static_cast<uint32_t>(in[2]) << 8) | in[3];
}

} // namespace

size_t writeDatagramHeader(const DatagramHeader& header, bool fragment, uint8_t* out)
{
    // The flag is written as given, so the caller must pass one that agrees with `fragment`: the
    // reader learns the layout from the flag alone.
    out[0] = header.flag;
    put32(out + 1, header.sequence);
    size_t at = 5;
    if (fragment) {
        out[5] = header.packetId;
        out[6] = header.index;
        at = 7;
    }
    put16(out + at, header.port);
    put32(out + at + 2, header.address);
    return at + 6;
}

DatagramView readDatagram(std::span<const uint8_t> bytes)
{
    DatagramView view;
    if (bytes.size() < kWholeHeaderSize) {
        return view;
    }
    const uint8_t flag = bytes[0];
    if ((flag & kFlagData) == 0) {
        view.status = DatagramView::Status::NotData;
        return view;
    }
    const bool fragment = (flag & kFlagFragment) != 0;
    // The extra bytes lie between the header and the payload; they are not parsed, only counted in
    // headerSize so that the payload starts behind them.
    const size_t extra = (flag & kFlagExtraBytes) != 0 ? kExtraHeaderBytes : 0;
    const size_t headerSize = (fragment ? kFragmentHeaderSize : kWholeHeaderSize) + extra;
    if (bytes.size() < headerSize) {
        return view;
    }
    view.header.flag = flag;
    view.header.sequence = get32(&bytes[1]);
    size_t at = 5;
    if (fragment) {
        view.header.packetId = bytes[5];
        view.header.index = bytes[6];
        at = 7;
    }
    view.header.port = get16(&bytes[at]);
    view.header.address = get32(&bytes[at + 2]);
    view.sequenced = (flag & kFlagSequenced) != 0;
    view.last = (flag & (kFlagFragment | kFlagLast)) == (kFlagFragment | kFlagLast);
    view.headerSize = headerSize;
    view.status = fragment ? DatagramView::Status::Fragment : DatagramView::Status::Whole;
    return view;
}

bool DuplicateWindow::accept(uint32_t sequence)
{
    // 5 and 517 share slot 5, so once 517 is held a late 5 is refused. Across the wrap, 5 after
    // 0xFFFFFE05 differs by +512 and is accepted.
    const size_t slot = sequence & (kDuplicateSlots - 1);
    if (m_used[slot] && static_cast<int32_t>(sequence - m_newest[slot]) <= 0) {
        return false;
    }
    m_used[slot] = true;
    m_newest[slot] = sequence;
    return true;
}

} // namespace kvproxy::hop
