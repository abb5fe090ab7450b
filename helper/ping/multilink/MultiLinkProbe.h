// The kind 5 probe datagram of the multi-link ping lines: the 6-byte probe header with kind 5 and
// the payload's length, then the payload scrambled with the key of (5, length). A reply is the
// scrambled payload alone, unscrambled with the key of its own length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/system/error_code.hpp>

#include "common/BufferAllocatedType.h"
#include "session/Session.h"

namespace kvproxy::multilink {

inline constexpr uint8_t kProbeKind = 5;

// Puts the header into the buffer's head room and scrambles the payload in place. Throws
// BufferException (buffer_headroom) when the head room is below 6 bytes.
void wrapProbe(const BufferPtr& buffer);
// Unscrambles a reply in place.
void unwrapReply(const BufferPtr& buffer);

// A completed read of the transport `name` of a line: the unscrambled reply goes to the line's
// session (true: read on). On an error the session is cancelled; without a session the reply is
// dropped (false both).
bool deliverReply(const char* name, const std::weak_ptr<Session>& session, const BufferPtr& buffer,
                  const boost::system::error_code& error, size_t bytes);
// Ends the line's session, if there still is one.
void cancelLine(const char* name, const std::weak_ptr<Session>& session);

} // namespace kvproxy::multilink
