// DNS message codec (RFC 1035), the part the routing context needs: a sanity check of the header
// and the name of the first question. Pure functions over the message bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dns/DnsMessage.h"

namespace kvproxy {

class DnsParser {
public:
    // False for a message shorter than the 12-byte header, a response with 51 or more answers or
    // a query with 5 or more questions.
    static bool isValidPacket(const uint8_t* data, size_t length);
    // Kind from the QR bit and the first question's name. A name that runs past the message,
    // loops through compression pointers or exceeds 255 bytes leaves the domain empty.
    static DnsMessage decode(const uint8_t* data, size_t length);
};

} // namespace kvproxy
