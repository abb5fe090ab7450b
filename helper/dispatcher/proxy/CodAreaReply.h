// The reply the engine sends back locally to a cod-area request packet.
#pragma once

#include "dispatcher/PacketBuffer.h"

namespace dispatcher {

// The 27-byte (request type 0) or 29-byte (type 1) reply; empty for another type, for a missing
// request or one shorter than the 18 bytes the reply is built from.
PacketBufferPtr buildCodAreaReply(const PacketBufferPtr& request);

} // namespace dispatcher
