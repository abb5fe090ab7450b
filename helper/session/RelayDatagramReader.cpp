/*
 * Sorts each datagram from the relay into one event. read() tries the control message first, then
 * the datagram header, and passes a fragment on to the store, which lasts from call to call. The
 * payload of a whole datagram points into the caller's bytes, while one put together from
 * fragments points into m_assembled, which the next completed datagram overwrites. The caller
 * therefore has to use or copy a payload before it reads again or reuses its buffer.
 */
#include "session/RelayDatagramReader.h"

#include <sys/socket.h>

#include <cstring>

#include "session/RelayConnectHeader.h"

namespace kvproxy::relay {
namespace {

// The fragment store keys a datagram by its sender as well as by its group; the header's port and
// address stand for the sender (the tunnel's socket is connected to one relay).
struct SourceKey {
    // Room for the longest key: 2 bytes of port and 16 of IPv6 address.
    uint8_t bytes[18] = {};
    uint32_t size = 0;
};

// An IPv4 sender gives a key of 6 bytes, an IPv6 sender one of 18.
SourceKey keyOf(const DatagramAddress& address)
{
    SourceKey key;
    key.bytes[0] = static_cast<uint8_t>(address.port >> 8);
    key.bytes[1] = static_cast<uint8_t>(address.port);
    const size_t length = address.ipv6 ? 16 : 4;
    std::memcpy(key.bytes + 2, address.bytes.data(), length);
    key.size = static_cast<uint32_t>(2 + length);
    return key;
}

} // namespace

DatagramEvent RelayDatagramReader::read(Bytes datagram, bool controlMessages)
{
    DatagramEvent event;
    // With controlMessages false, a 14-byte message that starts like a control message but is no
    // close goes on to the header reader as flow data.
    if (const auto control = readControlDatagram(datagram); control && controlMessages) {
        event.code = control->code;
        event.assignedId = control->assignedId;
        event.kind = control->code == kReplyAccepted ? DatagramEvent::Kind::Accepted
                     : control->code == kReplyClosed ? DatagramEvent::Kind::Closed
                                                     : DatagramEvent::Kind::OtherControl;
        return event;
    } else if (control && control->code == kReplyClosed) {
        // Inside KCP only the relay's close is a control message.
        event.code = control->code;
        event.kind = DatagramEvent::Kind::Closed;
        return event;
    }

    const DatagramView view = readDatagramHeader(datagram);
    if (view.status != DatagramView::Status::Ok) {
        // The kind stays at its default, Dropped.
        event.dropReason = view.status;
        return event;
    }
    event.source = view.header.address;
    if (event.source.port == m_dnsPort) {
        event.source.port = 53;
    }
    if ((view.header.flags & kFlagFragment) == 0) {
        event.kind = DatagramEvent::Kind::Deliver;
        event.payload = view.payload;
        return event;
    }

    // Made from the header's own address, not from event.source, whose port may have been
    // rewritten to 53 above.
    const SourceKey key = keyOf(view.header.address);
    const std::shared_ptr<udpPacket> packet =
        m_fragments.addFragment(key.bytes, key.size, view.payload.data(), view.payload.size(), view.header.group,
                                view.header.index, (view.header.flags & kFlagLastFragment) != 0 ? 1 : 0);
    if (!packet) {
        event.kind = DatagramEvent::Kind::Waiting;
        return event;
    }
    const int32_t count = packet->fragmentCount();
    // A negative count must not reach the cast, which would turn it into a huge size.
    std::vector<iovec> pieces(static_cast<size_t>(count > 0 ? count : 0));
    msghdr message{};
    message.msg_iov = pieces.data();
    message.msg_iovlen = pieces.size();
    // assemble() fills the entries of `pieces` through the message, so it is called only when
    // there is at least one.
    if (count < 1 || packet->assemble(&message) != 0) {
        event.dropReason = DatagramView::Status::ShortHeader;
        return event;
    }
    m_assembled.clear();
    // The pieces are joined while `packet` is still held. Pieces of 1000 and 200 bytes become one
    // payload of 1200.
    for (const iovec& piece : pieces) {
        const auto* bytes = static_cast<const uint8_t*>(piece.iov_base);
        m_assembled.insert(m_assembled.end(), bytes, bytes + piece.iov_len);
    }
    event.kind = DatagramEvent::Kind::Deliver;
    event.payload = Bytes(m_assembled.data(), m_assembled.size());
    return event;
}

} // namespace kvproxy::relay
