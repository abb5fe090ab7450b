// A decoded DNS message as the flow dispatcher reads it: query or response, and the name of the
// first question.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvproxy {

struct DnsMessage {
    // 1 query, 0 response.
    uint8_t kind = 0;
    // The first question's name, without the trailing root dot; empty when there is none.
    std::string domain;
    std::vector<uint32_t> addresses;
};

} // namespace kvproxy
