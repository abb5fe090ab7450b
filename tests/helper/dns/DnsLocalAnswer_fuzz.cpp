// Fuzz target for the local DNS responder's answer: any bytes as a query. An answer repeats the
// query's id and first question and holds at most one 16-byte A record behind it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dns/DnsLocalAnswer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const kvproxy::DnsLocalAnswer answer = kvproxy::buildDnsLocalAnswer(std::span(data, size), 0x0100000A);
    if (answer.status != kvproxy::DnsLocalAnswer::Status::Answer) {
        return 0;
    }
    const std::vector<uint8_t>& message = answer.message;
    if (message.size() < 12 + 5 || std::memcmp(message.data(), data, 2) != 0) {
        std::abort();
    }
    const size_t answers = static_cast<size_t>(message[6]) << 8 | message[7];
    if (answers > 1 || message.size() > size + 16 || (answers == 1 && message.size() < 12 + 5 + 16)) {
        std::abort();
    }
    return 0;
}
