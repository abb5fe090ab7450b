// The per-datagram header of the UDP and ICMP relay tunnels (also the records of the TLS datagram
// tunnels): its writer, its reader, the DNS tag entry and the cutting of a datagram into
// fragments no larger than the tunnel MTU. Pure functions over bytes: no I/O, no logging.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "session/prot/relay_tunnel.h"

namespace kvproxy::relay {

using Bytes = std::span<const uint8_t>;

// A datagram's remote as the header names it: the destination when sending, the source when
// receiving.
struct DatagramAddress {
    bool ipv6 = false;
    uint16_t port = 0;               // host order
    std::array<uint8_t, 16> bytes{}; // network order; the first 4 for IPv4
};

struct DatagramHeader {
    uint8_t flags = 0; // kFlagFragment, kFlagLastFragment
    uint8_t group = 0;
    uint8_t index = 0;
    DatagramAddress address;
};

inline size_t datagramHeaderSize(bool ipv6)
{
    return ipv6 ? kHeaderSizeIpv6 : kHeaderSizeIpv4;
}

// Writes the 10- or 22-byte header at the front of `out`; none when it does not fit.
std::optional<size_t> writeDatagramHeader(const DatagramHeader& header, std::span<uint8_t> out);

// The DNS tag entry [1][length][text] that precedes a DNS datagram sent to the relay's DNS port.
// The length is one byte, so a longer tag is cut to its first 255 bytes (the entry would otherwise
// announce fewer bytes than it holds and the relay would read the rest as DNS).
size_t dnsTagSize(std::string_view tag);
std::optional<size_t> writeDnsTag(std::string_view tag, std::span<uint8_t> out);

struct DatagramView {
    enum class Status {
        Ok,
        TooShort,    // fewer than 10 bytes
        BadFlags,    // flags, read as signed, above 3
        BadAddress,  // an address length other than 6 or 18
        ShortHeader, // fewer bytes than the header announces
    } status = Status::TooShort;
    DatagramHeader header;
    Bytes payload; // the bytes behind the header, for Ok
};

// Reads the header at the front of a datagram (or record). The address length must be 6 or 18:
// the header's address is read at its length, so any other value would make the reader take the
// address from payload bytes or from beyond the datagram.
DatagramView readDatagramHeader(Bytes datagram);

// One fragment of a datagram cut to the MTU: its flags, index and its part of the payload.
struct FragmentPiece {
    uint8_t flags = 0;
    uint8_t index = 0;
    size_t offset = 0; // into the payload
    size_t length = 0;
};

// How a payload of `payloadSize` bytes goes out under `mtu`: one whole piece (flags 0) when it is
// not above the MTU, else fragments of MTU bytes each, the last one flagged. None when the MTU is 0
// or the payload would need more than 256 fragments (their index is one byte).
std::optional<std::vector<FragmentPiece>> planFragments(size_t payloadSize, uint16_t mtu);

// The largest datagram a tunnel with this MTU can be sent: a full MTU of payload behind the longest
// header. A read buffer of only MTU bytes would cut such datagrams short.
inline size_t largestDatagram(uint16_t mtu)
{
    return kHeaderSizeIpv6 + 2 + kMaxDnsTag + mtu;
}

} // namespace kvproxy::relay
