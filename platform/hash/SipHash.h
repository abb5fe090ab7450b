// SipHash (Aumasson and Bernstein, 2012): a keyed hash of short inputs. Where a peer chooses what
// is hashed (rule texts, connection four-tuples), the buckets it fills depend on a secret key, so
// it cannot aim many inputs at one bucket. The rounds are the caller's: SipHash-2-4 where outputs
// may be seen (initial sequence numbers), SipHash-1-3 where they only balance a table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

struct SipKey {
    uint64_t k0 = 0;
    uint64_t k1 = 0;
};

// `compressionRounds` rounds after each 8-byte word, `finalizationRounds` at the end.
uint64_t sipHash(const SipKey& key, const void* data, size_t length, int compressionRounds, int finalizationRounds);

} // namespace platform
