// The receive half of the UDP and ICMP relay tunnels (and of the records of the TLS datagram
// tunnels): what one datagram from the relay means for the flow. A 14-byte datagram starting
// with 5 is the relay's accept or close; any other is a flow datagram behind the per-datagram
// header, delivered whole or, when it is a fragment, kept until its datagram is complete. Holds the
// tunnel's fragment store; does no I/O and no logging.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fragment/packet.h"
#include "session/DatagramHeader.h"

namespace kvproxy::relay {

struct DatagramEvent {
    enum class Kind {
        Accepted,     // the relay accepted the registration; assignedId holds bytes 10 to 13
        Closed,       // the relay ended the flow
        OtherControl, // a 14-byte message with another code: nothing to do
        Deliver,      // payload from source
        Waiting,      // a fragment was kept; its datagram is not complete yet
        Dropped,      // malformed; dropReason says why
    } kind = Kind::Dropped;
    uint32_t assignedId = kNoAssignedId;
    uint8_t code = 0;
    DatagramAddress source; // the header's address; port 53 when it equals the relay's DNS port
    Bytes payload;          // valid until the next call to read()
    DatagramView::Status dropReason = DatagramView::Status::Ok;
};

class RelayDatagramReader {
public:
    // dnsPort: the relay's port that stands for DNS on this tunnel (0 for none); a source port equal
    // to it, whatever its value, is reported as 53.
    explicit RelayDatagramReader(uint16_t dnsPort = 0) : m_dnsPort(dnsPort) {}

    // Reads one datagram. `controlMessages`: whether 14-byte datagrams starting with 5 are the
    // relay's control messages (raw datagrams and TLS records are; KCP messages carry only the
    // close).
    DatagramEvent read(Bytes datagram, bool controlMessages = true);

private:
    uint16_t m_dnsPort;
    packetManager m_fragments;
    std::vector<uint8_t> m_assembled;
};

} // namespace kvproxy::relay
