// ICMP echo messages (see the header).
#include "ping/pinger/IcmpEcho.h"

#include <cstring>

#include "lwip/inet_chksum.h"

namespace kvproxy::echo {

// Builds and parses ICMP echo messages in plain byte buffers. echoRequest fills in header and
// payload and calls writeChecksum last, because the sum covers all the other bytes; readEcho does
// the reverse and returns a payload view that is valid only as long as the caller's bytes.
void writeChecksum(uint8_t* message, size_t size)
{
    // inet_chksum sums in network order and returns the value ready to store as it lies.
    const u16_t sum = inet_chksum(message, static_cast<u16_t>(size));
    std::memcpy(message + 2, &sum, sizeof(sum));
}

std::vector<uint8_t> echoRequest(uint16_t identifier, uint16_t sequence, std::string_view payload)
{
    // The zero fill also supplies code 0 and the empty checksum field that writeChecksum relies
    // on.
    std::vector<uint8_t> message(kHeaderSize + payload.size(), 0);
    message[0] = kEchoRequest;
    message[4] = static_cast<uint8_t>(identifier >> 8);
    message[5] = static_cast<uint8_t>(identifier);
    message[6] = static_cast<uint8_t>(sequence >> 8);
    message[7] = static_cast<uint8_t>(sequence);
    std::memcpy(message.data() + kHeaderSize, payload.data(), payload.size());
    writeChecksum(message.data(), message.size());
    return message;
}

std::optional<EchoMessage> readEcho(const uint8_t* data, size_t size, bool ipHeader)
{
    size_t offset = 0;
    if (ipHeader) {
        if (size < 20 || (data[0] >> 4) != 4) {
            return std::nullopt;
        }
        // The low four bits count 4-byte words: a first byte of 0x45 gives 5 * 4 = 20.
        offset = static_cast<size_t>(data[0] & 0x0F) * 4;
        if (offset < 20 || offset > size) {
            return std::nullopt;
        }
    }
    // offset is at most size here, so the subtraction cannot wrap; exactly 8 bytes left means an
    // empty payload.
    if (size - offset < kHeaderSize) {
        return std::nullopt;
    }
    const uint8_t* header = data + offset;
    EchoMessage message;
    message.type = header[0];
    message.code = header[1];
    message.identifier = static_cast<uint16_t>(header[4] << 8 | header[5]);
    message.sequence = static_cast<uint16_t>(header[6] << 8 | header[7]);
    message.payload =
        std::string_view(reinterpret_cast<const char*>(header + kHeaderSize), size - offset - kHeaderSize);
    return message;
}

} // namespace kvproxy::echo
