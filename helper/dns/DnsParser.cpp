// DNS header check and question-name decoding (RFC 1035 section 4.1). Every length byte is checked
// against the bytes that remain before it is used.
#include "dns/DnsParser.h"

#include "common/FarloLog.h"

namespace kvproxy {
namespace {

constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxNameLength = 255;
// A compressed name may jump at most this often; more is a loop (RFC 1035 section 4.1.4).
constexpr int kMaxPointerHops = 16;

uint16_t readU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Appends the dotted labels to `name`, which the caller passes in empty. On failure the labels
// read so far stay in it, so the text may be used only when this returns true. A root name
// succeeds with an empty text.
bool readName(const uint8_t* data, size_t length, size_t pos, std::string& name)
{
    int hops = 0;
    while (pos < length) {
        const uint8_t len = data[pos];
        if (len == 0) {
            return true;
        }
        if ((len & 0xC0) == 0xC0) {
            if (pos + 1 >= length || ++hops > kMaxPointerHops) {
                return false;
            }
            // The low 14 bits are an offset from the start of the message: C0 0C gives 12, the
            // first byte after the header. The target may lie ahead or behind, so the hop limit is
            // what ends a loop of pointers.
            pos = static_cast<size_t>(((len & 0x3F) << 8) | data[pos + 1]);
            continue;
        }
        // The top bits 01 and 10 mark neither a plain label nor a pointer. A label may end exactly
        // at the end of the message, but the loop then stops without a zero byte and the name
        // fails.
        if ((len & 0xC0) != 0 || pos + 1 + len > length) {
            return false;
        }
        if (!name.empty()) {
            name.push_back('.');
        }
        name.append(reinterpret_cast<const char*>(data + pos + 1), len);
        if (name.size() > kMaxNameLength) {
            return false;
        }
        pos += 1 + static_cast<size_t>(len);
    }
    return false;
}

} // namespace

bool DnsParser::isValidPacket(const uint8_t* data, size_t length)
{
    if (data == nullptr || length < kHeaderSize) {
        KV_LOG_DEBUG("dns packet too short: %zu", length);
        return false;
    }
    const bool isResponse = (data[2] & 0x80) != 0;
    if (isResponse && readU16(data + 6) >= 51) {
        KV_LOG_DEBUG("dns response with too many answers: %u", readU16(data + 6));
        return false;
    }
    if (!isResponse && readU16(data + 4) >= 5) {
        KV_LOG_DEBUG("dns query with too many questions: %u", readU16(data + 4));
        return false;
    }
    return true;
}

DnsMessage DnsParser::decode(const uint8_t* data, size_t length)
{
    DnsMessage message;
    if (data == nullptr || length < kHeaderSize) {
        return message;
    }
    // The value is the reverse of the QR bit: a set bit, a response, gives 0.
    message.kind = (data[2] & 0x80) != 0 ? 0 : 1;
    if (readU16(data + 4) == 0) {
        return message;
    }
    std::string name;
    if (readName(data, length, kHeaderSize, name)) {
        message.domain = std::move(name);
    }
    return message;
}

} // namespace kvproxy
