// The answer the local DNS responder gives to a query without asking anyone: the query's id and
// first question, and one A record with the address it was given when the question asks for an A
// record; any other question gets an empty answer (no error, no records), as a server that has the
// name but no data of that type replies (RFC 2308 section 2.2). Pure: bytes in, bytes out.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kvproxy {

struct DnsLocalAnswer {
    enum class Status {
        Answer,    // `message` is the response
        Malformed, // no header, no question, or a question that runs past the message
    } status = Status::Malformed;
    std::vector<uint8_t> message;
};

// The response to `query` naming `address` (IPv4, network order) for an A question. Records behind
// the first question (an EDNS OPT record, say) are not carried over: the responder speaks no EDNS,
// and a response without OPT is what such a server sends (RFC 6891 section 7).
DnsLocalAnswer buildDnsLocalAnswer(std::span<const uint8_t> query, uint32_t address);

} // namespace kvproxy
