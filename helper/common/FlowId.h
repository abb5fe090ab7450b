// The 64-bit flow identifier that control sessions send to a relay with each new flow (connect
// option 8, data option field 8).
#pragma once

#include <cstdint>

namespace kvproxy {

// second * 2^32 OR first, both taken as full 64-bit values (a first value wider than 32 bits keeps
// its upper bits in the result).
constexpr uint64_t makeU64(uint64_t first, uint64_t second) noexcept
{
    return (second << 32) | first;
}

// A new flow identifier in the makeU64 shape: the low half counts the flows of this process, the
// high half is a tag drawn once per process, so identifiers of a restarted helper do not repeat
// those of the run before. Identifiers are never built from object addresses: those would tell a
// relay how this process's memory is laid out. Thread-safe.
uint64_t newFlowId();

} // namespace kvproxy
