#include "dns/DnsLocalAnswer.h"

#include <cstring>

namespace kvproxy {
namespace {

constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxName = 255; // RFC 1035 section 3.1
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kClassIn = 1;
constexpr uint32_t kTtl = 60;

uint16_t readU16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void appendU16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// The end of the uncompressed name at `pos`, or 0 when it is no name that fits. A question is the
// first name of a message: there is nothing before it a compression pointer could point to.
size_t nameEnd(std::span<const uint8_t> message, size_t pos)
{
    const size_t start = pos;
    while (pos < message.size()) {
        const uint8_t length = message[pos];
        if (length == 0) {
            return pos + 1 - start > kMaxName ? 0 : pos + 1;
        }
        if (length > 63) {
            return 0;
        }
        pos += 1 + length;
        if (pos - start > kMaxName) {
            return 0;
        }
    }
    return 0;
}

} // namespace

DnsLocalAnswer buildDnsLocalAnswer(std::span<const uint8_t> query, uint32_t address)
{
    DnsLocalAnswer answer;
    if (query.size() < kHeaderSize || readU16(query.data() + 4) == 0) {
        return answer;
    }
    const size_t name = nameEnd(query, kHeaderSize);
    if (name == 0 || query.size() - name < 4) {
        return answer;
    }
    const size_t questionEnd = name + 4;
    const uint16_t type = readU16(query.data() + name);
    const uint16_t klass = readU16(query.data() + name + 2);
    const bool answered = type == kTypeA && klass == kClassIn;

    std::vector<uint8_t>& out = answer.message;
    out.reserve(questionEnd + 16);
    out.insert(out.end(), query.begin(), query.begin() + 2); // id
    out.push_back(0x81);                                     // QR, RD
    out.push_back(0x80);                                     // RA, no error
    appendU16(out, 1);
    appendU16(out, answered ? 1 : 0);
    appendU16(out, 0);
    appendU16(out, 0);
    out.insert(out.end(), query.begin() + kHeaderSize, query.begin() + static_cast<std::ptrdiff_t>(questionEnd));
    if (answered) {
        // Name pointer to the question at byte 12, TYPE A, CLASS IN, TTL, RDLENGTH 4, address.
        const uint8_t record[12] = {0xC0, 0x0C, 0, kTypeA, 0, kClassIn, 0, 0, 0, kTtl, 0, 4};
        out.insert(out.end(), std::begin(record), std::end(record));
        uint8_t bytes[4];
        std::memcpy(bytes, &address, 4);
        out.insert(out.end(), std::begin(bytes), std::end(bytes));
    }
    answer.status = DnsLocalAnswer::Status::Answer;
    return answer;
}

} // namespace kvproxy
