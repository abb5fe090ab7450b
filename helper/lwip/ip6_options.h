// Parser of the options area of IPv6 hop-by-hop and destination options headers (RFC 8200
// section 4.2).
#pragma once

#include <cstddef>
#include <cstdint>

enum class Ip6OptionsVerdict {
    Accept,                // every option known or skippable
    Malformed,             // an option runs past the end of the header: drop silently
    Discard,               // unknown option, type bits 01
    ParamProblem,          // unknown option, type bits 10: drop, report to the sender
    ParamProblemIfUnicast, // unknown option, type bits 11: as above unless sent to a multicast group
};

struct Ip6OptionsResult {
    Ip6OptionsVerdict verdict = Ip6OptionsVerdict::Accept;
    size_t offset = 0; // of the offending option's type byte from the start of the header
};

// `hdr` is the whole extension header (next header and length bytes included), `len` its size as
// its length byte gives it (a multiple of 8, checked by the caller against the packet).
// `hopByHop` admits the router alert option (RFC 2711), which only that header may carry.
Ip6OptionsResult ip6ParseOptions(const uint8_t* hdr, size_t len, bool hopByHop);
