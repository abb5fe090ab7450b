/*
 * Builds the connect header from its fields and reads headers, replies, control datagrams and
 * option lists back from bytes. The writer takes its size from connectHeaderSize, which counts
 * through bodyLength, so an entry added to one must be added to the other. The stream readers keep
 * no state: while they answer NeedMore, the caller has to offer the same front again with more
 * bytes behind it. An assigned id is copied in memory order when read and when written, so a later
 * header returns the very bytes of the reply.
 */
#include "session/RelayConnectHeader.h"

#include <algorithm>
#include <cstring>

namespace kvproxy::relay {
namespace {

// High byte first on every host: 8080 (0x1F90) is written as 1F 90.
void writeU16(uint8_t* out, uint16_t value)
{
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

// The number this gives depends on the host's byte order, so it is only fit to be copied back or
// compared, not calculated with. The copy also allows an unaligned `in`.
uint32_t sameBytes(const uint8_t* in)
{
    uint32_t value = 0;
    std::memcpy(&value, in, sizeof(value));
    return value;
}

// Each entry counts two bytes for its type and length, then its value. The flow's options already
// contain those two bytes, so they count as they are.
size_t bodyLength(const ConnectFields& fields)
{
    size_t length = 2 + kSessionValueSize + fields.options.size();
    if (fields.inlineDestination) {
        length += 2 + kAddressValueSize;
    }
    if (fields.assignedId != kNoAssignedId) {
        length += 2 + 4;
    }
    if (fields.endOfList) {
        length += 2;
    }
    return length;
}

} // namespace

TunnelOptions readTunnelOptions(Bytes options)
{
    TunnelOptions result;
    size_t pos = 0;
    // pos never passes the end, since it moves only over entries checked below, so the subtraction
    // cannot wrap. A single byte left over ends the walk with `complete` still true.
    while (options.size() - pos >= 2) {
        const uint8_t type = options[pos];
        const uint8_t length = options[pos + 1];
        // With 5 bytes left, 3 can be value: a length of 3 is taken, a length of 4 ends the walk.
        if (length > options.size() - pos - 2) {
            result.complete = false;
            break;
        }
        const Bytes value = options.subspan(pos + 2, length);
        switch (type) {
        case kOptMtu:
            // High byte first: 05 DC gives 1500. An entry of another length or of value 0 leaves
            // an earlier MTU standing.
            if (length == 2) {
                const auto mtu = static_cast<uint16_t>(value[0] << 8 | value[1]);
                if (mtu != 0) {
                    result.mtu = mtu;
                }
            }
            break;
        case kOptOutboundTag:
            result.outboundTag = std::string(value.begin(), value.end());
            break;
        case kOptScrambleKey:
            if (length == kScrambleKeySize) {
                std::array<uint8_t, kScrambleKeySize> key{};
                std::copy(value.begin(), value.end(), key.begin());
                result.scrambleKey = key;
            }
            break;
        // For this flag and the two below the entry's presence is enough; its value is not read.
        case kOptKcp:
            result.kcp = true;
            break;
        case kOptKeepSessionOnError:
            result.keepSessionOnError = true;
            break;
        case kOptIcmpKcp:
            result.icmpKcp = true;
            break;
        // An unknown type is stepped over by its length, so the entries behind it are still read.
        default:
            break;
        }
        pos += 2 + static_cast<size_t>(length);
    }
    return result;
}

std::optional<size_t> connectHeaderSize(const ConnectFields& fields)
{
    const size_t body = bodyLength(fields);
    if (body > kMaxBodyLength) {
        return std::nullopt;
    }
    return kPrefixSize + body;
}

std::optional<size_t> writeConnectHeader(const ConnectFields& fields, std::span<uint8_t> out)
{
    const std::optional<size_t> size = connectHeaderSize(fields);
    // The only bounds check of the writer: everything below advances p without looking at the end
    // of `out`.
    if (!size || *size > out.size()) {
        return std::nullopt;
    }
    uint8_t* p = out.data();
    std::memcpy(p, kMagic, sizeof(kMagic));
    writeU16(p + 4, static_cast<uint16_t>(kLengthFlag | (*size - kPrefixSize)));
    p += kPrefixSize;

    *p++ = kOptSession;
    *p++ = kSessionValueSize;
    // Shifting makes the order independent of the host: 0x01020304 leaves as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8) {
        *p++ = static_cast<uint8_t>(fields.sessionId >> shift);
    }
    std::memcpy(p, fields.token.data(), kTokenSize);
    p += kTokenSize;

    if (fields.inlineDestination) {
        *p++ = kOptDestination;
        *p++ = kAddressValueSize;
        *p++ = 0;
        *p++ = kAddressFamilyIpv4;
        // The port is turned from host to network order here, while the address is already in
        // network order and is copied. Port 2, address 4 and zeros 8 make the 14 bytes that p
        // moves on.
        writeU16(p, fields.destinationPort);
        std::memcpy(p + 2, &fields.destinationAddress, 4);
        std::memset(p + 6, 0, 8);
        p += 14;
    }
    if (fields.assignedId != kNoAssignedId) {
        *p++ = kOptAssignedId;
        *p++ = 4;
        std::memcpy(p, &fields.assignedId, 4);
        p += 4;
    }
    // An empty span may hold a null pointer, which memcpy must not be given even for 0 bytes.
    if (!fields.options.empty()) {
        std::memcpy(p, fields.options.data(), fields.options.size());
        p += fields.options.size();
    }
    // Has to stay the last entry written, behind the flow's own options.
    if (fields.endOfList) {
        *p++ = kOptEndOfList;
        *p++ = 0;
    }
    return *size;
}

ConnectHeaderView readConnectHeader(Bytes stream)
{
    ConnectHeaderView view;
    // Only the bytes that have arrived are compared, so a wrong first byte is refused at once, and
    // an empty stream matches and asks for more.
    const size_t compared = std::min(stream.size(), sizeof(kMagic));
    if (!std::equal(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(compared), kMagic)) {
        view.status = ConnectHeaderView::Status::NotHeader;
        return view;
    }
    if (stream.size() < kPrefixSize) {
        return view;
    }
    const auto field = static_cast<uint16_t>(stream[4] << 8 | stream[5]);
    if ((field & kLengthFlag) == 0) {
        view.status = ConnectHeaderView::Status::NotHeader;
        return view;
    }
    const size_t body = field & kMaxBodyLength;
    // The prefix is known to be there, so the subtraction cannot wrap. Bytes behind the body are
    // left out of `size` and `body`.
    if (stream.size() - kPrefixSize < body) {
        return view;
    }
    view.status = ConnectHeaderView::Status::Ok;
    view.size = kPrefixSize + body;
    view.body = stream.subspan(kPrefixSize, body);
    return view;
}

ReplyView readConnectReply(Bytes stream)
{
    ReplyView view;
    if (stream.empty()) {
        return view;
    }
    if (stream[0] != kReplyVersion) {
        view.status = ReplyView::Status::NotReply;
        return view;
    }
    if (stream.size() < 2) {
        return view;
    }
    view.code = stream[1];
    // A refusal is known from two bytes and does not wait for the rest; `size` stays 0 then.
    if (view.code != kReplyAccepted) {
        view.status = ReplyView::Status::Refused;
        return view;
    }
    if (stream.size() < kReplySize) {
        return view;
    }
    view.status = ReplyView::Status::Accepted;
    view.assignedId = sameBytes(stream.data() + kReplyIdOffset);
    view.size = kReplySize;
    return view;
}

std::optional<ControlDatagram> readControlDatagram(Bytes datagram)
{
    // The size is compared first, so an empty datagram is never indexed.
    if (datagram.size() != kReplySize || datagram[0] != kReplyVersion) {
        return std::nullopt;
    }
    return ControlDatagram{datagram[1], sameBytes(datagram.data() + kReplyIdOffset)};
}

std::array<uint8_t, kReplySize> closeNotice()
{
    // Zeroed first, so the bytes that kCloseNotice does not cover go out as 0.
    std::array<uint8_t, kReplySize> notice{};
    std::copy(std::begin(kCloseNotice), std::end(kCloseNotice), notice.begin());
    return notice;
}

} // namespace kvproxy::relay
