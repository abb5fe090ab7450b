// The engine's one DNS message codec (RFC 1035 wire format, the parts the divert policy, the flow
// dispatcher and the engine's own DNS client need): validity test, decode of a query's name or a
// response's name and IPv4 answers, in-place rewrite of IPv4 answers, and the bytes of an A query
// and of an answer. Stateless: every read and write stays inside the bytes given. A count out of
// range is logged at debug level, a message that does not decode at error level, and the record
// says why it stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/BufferAllocatedType.h"

namespace kvproxy {

struct DnsMessage {
    bool isQuery = false;
    std::string domain;              // first question's name, dotted, without the final dot
    std::vector<uint32_t> addresses; // type-A answers in network byte order, answer order
    // Why decoding stopped before the end (the record is then as far as it got, its domain empty);
    // null when every record decoded.
    const char* failure = nullptr;
};

class DnsParser {
public:
    // Decoded names are at most this many characters of dotted text.
    static constexpr size_t kNameArea = 128;

    // A header's worth of bytes, and a sane count: fewer than 51 answers in a response, fewer
    // than 5 questions in a query (a count out of range is logged).
    bool isValidPacket(const uint8_t* packet, uint32_t length) const;

    // Callers test isValidPacket first. A failing record ends the decode (see DnsMessage::failure).
    DnsMessage decode(const uint8_t* packet, uint32_t length) const;

    // Writes *address into the data of every type-A answer of a response, in place, up to the
    // first record that does not decode. Returns why it stopped early, or null.
    const char* replaceAnswerAddress(uint8_t* packet, uint32_t length, const uint32_t* address) const;

    // The bytes of a recursive A query for `domain`, with a random identifier. Empty when the name
    // cannot be encoded (a label over 63 bytes or a name over 255 bytes).
    std::vector<uint8_t> buildQuery(const std::string& domain) const;

    // Turns the query in `query` into a response answering with `addresses` (network order): the
    // query's header becomes a response header (flags 81 80, one answer per address), and a new
    // buffer holds the header, the first question and one A record (TTL 60) per address. Records
    // behind the first question (an EDNS OPT record, say) are left out. Null when the query has no
    // readable question or no address is given.
    BufferPtr buildResponse(const BufferPtr& query, const std::vector<uint32_t>& addresses) const;

    // Decodes the (possibly compressed) name at `offset` of the message into `text` (`size`
    // bytes, NUL-terminated) and sets `used` to the bytes the name occupies at `offset`.
    // Compression pointers are followed only when `followPointers` is set.
    bool decodeName(const uint8_t* message, uint32_t length, uint32_t offset, uint16_t* used, char* text, size_t size,
                    bool followPointers = true) const;

private:
    DnsMessage decodeQuery(const uint8_t* packet, uint32_t length) const;
    DnsMessage decodeResponse(const uint8_t* packet, uint32_t length) const;
    // Steps `pos` over the question section (names may not be compressed), keeping the first name.
    bool skipQuestions(const uint8_t* packet, uint32_t length, uint32_t& pos, std::string* firstName) const;
    // Walks the answer records that follow the questions: visit(type, data offset, data length)
    // for each. Returns why it stopped early, or null.
    template <typename Visit>
    const char* walkAnswers(const uint8_t* packet, uint32_t length, std::string* firstName, Visit visit) const;
};

} // namespace kvproxy
