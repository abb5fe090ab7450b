// The kind 5 probe datagram of the multi-link ping lines: the 6-byte probe header with kind 5 and
// the payload's length, then the payload scrambled with the key of (5, length). A reply is the
// scrambled payload alone, unscrambled with the key of its own length.
#pragma once

#include <cstdint>

#include "common/BufferAllocatedType.h"

namespace kvproxy::multilink {

inline constexpr uint8_t kProbeKind = 5;

// Puts the header into the buffer's head room and scrambles the payload in place. Throws
// BufferException (buffer_headroom) when the head room is below 6 bytes.
void wrapProbe(const BufferPtr& buffer);
// Unscrambles a reply in place.
void unwrapReply(const BufferPtr& buffer);

} // namespace kvproxy::multilink
