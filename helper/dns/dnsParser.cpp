// DNS codec. The wire format trusts nothing: every count, length and pointer read from the message
// is checked against the bytes that remain, and compression pointers are followed a bounded number
// of times so that a pointer loop ends the name with a failure.
#include "dns/dnsParser.h"

#include <cstring>

#include "client/BufferManager.h"
#include "common/FarloLog.h"
#include "common/SystemInfo.h"

namespace kvproxy {

namespace {

// Offsets and lengths are uint32_t throughout the codec, matching the packet length its methods
// take.
constexpr uint32_t kHeaderSize = 12;
constexpr uint16_t kTypeA = 1;
// Bounds both directions: isValidPacket() refuses responses above it, and buildResponse() refuses
// to write more records than this.
constexpr size_t kMaxAnswers = 50;
constexpr size_t kMaxQuestions = 4;
// Far more pointers than any real name needs (each one must be followed by a label or the end).
constexpr int kMaxPointerHops = 32;
constexpr size_t kMaxLabel = 63;
constexpr size_t kMaxEncodedName = 255;

uint16_t readU16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

void writeU16(uint8_t* p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value & 0xFF);
}

bool isResponse(const uint8_t* packet)
{
    return (packet[2] & 0x80) != 0;
}

// Identifiers an off-path sender cannot guess, from the engine's random source.
uint16_t queryId()
{
    return static_cast<uint16_t>(randomU32() & 0xFFFF);
}

} // namespace

// Tests one count only, chosen by the QR bit: answers for a response, questions for a query. A
// count of zero passes, so the decoders have to cope with messages that hold no question or no
// answer.
bool DnsParser::isValidPacket(const uint8_t* packet, uint32_t length) const
{
    if (packet == nullptr || length < kHeaderSize) {
        return false;
    }
    if (isResponse(packet)) {
        const uint16_t answers = readU16(packet + 6);
        if (answers > kMaxAnswers) {
            KV_LOG_DEBUG("answer count is:%d", static_cast<int>(answers));
            return false;
        }
        return true;
    }
    const uint16_t questions = readU16(packet + 4);
    if (questions > kMaxQuestions) {
        KV_LOG_DEBUG("question count is:%d", static_cast<int>(questions));
        return false;
    }
    return true;
}

// `used` counts bytes at the original offset only, so a caller can step over the name even when
// its text came from elsewhere. With pointers followed, the label "www" and then a pointer occupy
// 4 + 2 = 6 bytes, however long the name at the target is. On failure `used` holds a partial count
// and must not be used to advance.
bool DnsParser::decodeName(const uint8_t* message, uint32_t length, uint32_t offset, uint16_t* used, char* text,
                           size_t size, bool followPointers) const
{
    if (message == nullptr || used == nullptr || text == nullptr || size == 0) {
        return false;
    }
    *used = 0;
    text[0] = '\0';
    size_t written = 0;
    bool jumped = false;
    int hops = 0;
    uint32_t pos = offset;
    // The text ends with a dot after every label and may fill the whole area; a failure cuts it to
    // what fits with its terminator.
    auto fail = [&]() {
        // `written` can equal `size` after a label and its dot have filled the area, so the
        // terminator then replaces the last character instead of landing one byte past the end.
        text[written < size ? written : size - 1] = '\0';
        return false;
    };
    for (;;) {
        if (pos >= length) {
            return fail();
        }
        const uint8_t b = message[pos];
        if (b == 0) {
            // Dropping the final dot also makes room for the terminator. With a 128-byte area, two
            // 63-byte labels and their dots fill all 128 bytes; removing the dot leaves 127
            // characters and the terminator at index 127.
            if (written > 0 && text[written - 1] == '.') {
                --written;
            }
            text[written] = '\0';
            if (!jumped) {
                *used = static_cast<uint16_t>(*used + 1);
            }
            return true;
        }
        if ((b & 0xC0) == 0xC0) {
            if (!followPointers || pos + 1 >= length) {
                return fail();
            }
            const uint32_t target = (static_cast<uint32_t>(b & 0x3F) << 8) | message[pos + 1];
            // A name cannot begin inside the header, so targets below 12 are refused. Targets
            // ahead of the pointer are accepted, which leaves the hop count to stop a cycle.
            if (target < kHeaderSize || ++hops > kMaxPointerHops) {
                return fail();
            }
            // Only the first pointer counts towards `used`, as the name ends there at its original
            // place; bytes read after the jump belong to another part of the message.
            if (!jumped) {
                *used = static_cast<uint16_t>(*used + 2);
                jumped = true;
            }
            pos = target;
            continue;
        }
        // A plain label: at most 127 characters of text in a 128-byte area, dot included.
        if (written + b >= size || pos + 1 + b > length) {
            return fail();
        }
        // The check above has left room for the label and its dot, and has made sure that the
        // whole label lies inside the message.
        std::memcpy(text + written, message + pos + 1, b);
        written += b;
        text[written++] = '.';
        if (!jumped) {
            *used = static_cast<uint16_t>(*used + b + 1);
        }
        pos += 1 + b;
    }
}

DnsMessage DnsParser::decode(const uint8_t* packet, uint32_t length) const
{
    if (packet == nullptr || length < kHeaderSize) {
        return DnsMessage{};
    }
    return isResponse(packet) ? decodeResponse(packet, length) : decodeQuery(packet, length);
}

DnsMessage DnsParser::decodeQuery(const uint8_t* packet, uint32_t length) const
{
    DnsMessage message;
    message.isQuery = true;
    // No question is not a decoding failure: the domain stays empty and `failure` stays null, so
    // callers can tell this case from an unreadable name.
    if (readU16(packet + 4) == 0) {
        return message;
    }
    char name[kNameArea];
    uint16_t used = 0;
    if (!decodeName(packet, length, kHeaderSize, &used, name, sizeof(name), false)) {
        message.failure = "decode dns question section failed";
        KV_LOG_ERROR("decode dns question section failed");
        return message;
    }
    message.domain = name;
    return message;
}

// On failure `pos` stays at the question that could not be read, and `firstName` may already be
// set. It is therefore usable only once the whole walk has succeeded.
bool DnsParser::skipQuestions(const uint8_t* packet, uint32_t length, uint32_t& pos, std::string* firstName) const
{
    const uint16_t questions = readU16(packet + 4);
    for (uint16_t i = 0; i < questions; ++i) {
        char name[kNameArea];
        uint16_t used = 0;
        if (!decodeName(packet, length, pos, &used, name, sizeof(name), false) || pos + used + 4 > length) {
            return false;
        }
        if (i == 0 && firstName != nullptr) {
            *firstName = name;
        }
        // The 4 bytes are QTYPE and QCLASS. For "example.com" the name takes 13 bytes, so a
        // question at 12 moves `pos` to 12 + 13 + 4 = 29.
        pos += used + 4u;
    }
    return true;
}

// Records are visited as they are read, not after the whole message has been checked, so whatever
// the visitor did for earlier records stands when a later one fails. The reasons returned are
// string literals and stay valid after the packet is gone.
template <typename Visit>
const char* DnsParser::walkAnswers(const uint8_t* packet, uint32_t length, std::string* firstName, Visit visit) const
{
    const uint16_t answers = readU16(packet + 6);
    uint32_t pos = kHeaderSize;
    if (!skipQuestions(packet, length, pos, firstName)) {
        KV_LOG_ERROR("decode question section in response failed");
        return "decode question section in response failed";
    }
    for (uint16_t i = 0; i < answers; ++i) {
        char name[kNameArea];
        uint16_t used = 0;
        // The 10 bytes after the name are type (2), class (2), TTL (4) and data length (2), which
        // is why the length is read at offset 8. A record at 29 whose name is a 2-byte pointer has
        // its data at 29 + 2 + 10 = 41.
        if (!decodeName(packet, length, pos, &used, name, sizeof(name)) || pos + used + 10 > length) {
            KV_LOG_ERROR("decode dns answer section failed, %s", name);
            return "decode dns answer section failed";
        }
        const uint8_t* fixed = packet + pos + used;
        const uint16_t dataLength = readU16(fixed + 8);
        const uint32_t dataStart = pos + used + 10u;
        if (dataStart + dataLength > length) {
            KV_LOG_ERROR(" dns answer data is not true");
            return "dns answer data is not true";
        }
        // The data range has been checked by now, so visitors need to test only the size they want
        // before touching the packet.
        visit(readU16(fixed), dataStart, dataLength);
        // The step uses the stated data length whatever the type, so records such as CNAME are
        // passed over without being understood.
        pos = dataStart + dataLength;
    }
    return nullptr;
}

DnsMessage DnsParser::decodeResponse(const uint8_t* packet, uint32_t length) const
{
    DnsMessage message;
    message.isQuery = false;
    std::string firstName;
    // Takes the first four data bytes of each type-A record, keeping their network order.
    // Addresses gathered before a failing record remain in the message, so `failure` or the empty
    // domain has to be checked before relying on them.
    message.failure = walkAnswers(packet, length, &firstName, [&](uint16_t type, uint32_t start, uint16_t size) {
        if (type == kTypeA && size >= 4) {
            uint32_t address = 0;
            std::memcpy(&address, packet + start, 4);
            message.addresses.push_back(address);
        }
    });
    // A response that does not decode to its end names no domain: its answers cannot be trusted to
    // belong to the question.
    if (message.failure == nullptr) {
        message.domain = firstName;
    }
    return message;
}

// Null does not prove that anything was rewritten: it is also returned for a missing argument, a
// short packet, a query, or a response without type-A records. The packet keeps its length, since
// four bytes replace four.
const char* DnsParser::replaceAnswerAddress(uint8_t* packet, uint32_t length, const uint32_t* address) const
{
    if (packet == nullptr || address == nullptr || length < kHeaderSize || !isResponse(packet)) {
        return nullptr;
    }
    return walkAnswers(packet, length, nullptr, [&](uint16_t type, uint32_t start, uint16_t size) {
        // Only well-formed A data (exactly 4 bytes) is rewritten.
        if (type == kTypeA && size == 4) {
            std::memcpy(packet + start, address, 4);
        }
    });
}

// Builds the name separately so that its encoded length can be checked before it joins the header.
// For "example.com" the result is 12 header bytes, 13 name bytes and 4 of type and class, 29 in
// all.
std::vector<uint8_t> DnsParser::buildQuery(const std::string& domain) const
{
    std::vector<uint8_t> query(kHeaderSize, 0);
    writeU16(query.data(), queryId());
    query[2] = 0x01; // RD
    writeU16(query.data() + 4, 1);

    std::vector<uint8_t> name;
    std::string label;
    // The length byte is written before the label is tested. An oversized label leaves a wrong
    // byte in `name`, which does no harm because both callers then return an empty query.
    auto closeLabel = [&]() {
        name.push_back(static_cast<uint8_t>(label.size()));
        name.insert(name.end(), label.begin(), label.end());
        return label.size() <= kMaxLabel;
    };
    for (char c : domain) {
        if (c == '.') {
            if (!closeLabel()) {
                return {};
            }
            label.clear();
        } else {
            label.push_back(c);
        }
    }
    // A final dot has already closed the last label and left `label` empty, so "example.com."
    // encodes the same as "example.com".
    if (!label.empty() && !closeLabel()) {
        return {};
    }
    name.push_back(0);
    // The limit covers the encoded form, including each length byte and the closing zero, not the
    // dotted text.
    if (name.size() > kMaxEncodedName) {
        return {};
    }
    query.insert(query.end(), name.begin(), name.end());
    const uint8_t tail[4] = {0x00, 0x01, 0x00, 0x01}; // QTYPE A, QCLASS IN
    query.insert(query.end(), tail, tail + 4);
    return query;
}

BufferPtr DnsParser::buildResponse(const BufferPtr& query, const std::vector<uint32_t>& addresses) const
{
    // The count limit keeps the answer within what isValidPacket() accepts for a response. The
    // header size has to be tested before the question count is read from it.
    if (!query || addresses.empty() || addresses.size() > kMaxAnswers || query->size() < kHeaderSize ||
        readU16(query->data() + 4) == 0) {
        return BufferPtr();
    }
    uint8_t* header = query->data();
    const auto length = static_cast<uint32_t>(query->size());
    char name[kNameArea];
    uint16_t used = 0;
    // Pointers are not followed, so the question copied below is complete in itself and its name
    // starts at byte 12, where every answer record points.
    if (!decodeName(header, length, kHeaderSize, &used, name, sizeof(name), false) ||
        kHeaderSize + used + 4u > length) {
        return BufferPtr();
    }
    const uint32_t questionEnd = kHeaderSize + used + 4u;

    // From here the caller's query buffer is changed and can no longer be sent on as a query. All
    // the refusals come earlier, so a null result leaves it untouched. Bytes 0 and 1 are not
    // written, which keeps the identifier the asker will match.
    header[2] = 0x81; // QR, RD
    header[3] = 0x80; // RA, no error
    writeU16(header + 4, 1);
    writeU16(header + 6, static_cast<uint16_t>(addresses.size()));
    writeU16(header + 8, 0);
    writeU16(header + 10, 0);

    // Each record is 2 + 2 + 2 + 4 + 2 bytes of fixed fields and 4 of address. A 29-byte header
    // and question with two addresses therefore needs 29 + 32 = 61 bytes.
    constexpr uint32_t kRecordSize = 16;
    BufferPtr response = Singleton<BufferManager>::instance()->allocateSized(
        questionEnd + kRecordSize * static_cast<uint32_t>(addresses.size()));
    response->append(header, questionEnd);
    for (uint32_t address : addresses) {
        // Name pointer to the question at byte 12, TYPE A, CLASS IN, TTL 60, RDLENGTH 4.
        uint8_t record[kRecordSize] = {0xC0, 0x0C, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x04};
        // The initialiser gives 12 bytes and leaves the last four zero; the address fills them as
        // it stands, already in network order.
        std::memcpy(record + 12, &address, 4);
        response->append(record, sizeof(record));
    }
    return response;
}

} // namespace kvproxy
