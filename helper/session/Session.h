// One flow of the engine: joins the flow's captured side (its input transport) to its relay or
// direct side. This is the part of the flow session the captured sides call back into.
#pragma once

#include <cstddef>
#include <memory>

#include "client/EndPointAdapter.h"
#include "common/BufferAllocatedType.h"

namespace kvproxy {

class Session {
public:
    virtual ~Session() = default;

    // Gives an upstream datagram or chunk to the session's output. Returns the bytes the output
    // accepted: 0 when there is no output or the send failed. The buffer stays the caller's.
    virtual size_t sendToOutput(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) = 0;

    // Runs the per-remote checks on an upstream UDP datagram and then hands it back to the
    // session's input transport through uploadUdp. May be called from the input's own callback.
    virtual void inspectUdpUpload(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) = 0;

    // The input wrote `bytes` of the output's data toward the client: the output may read on.
    virtual void onInputSent(size_t bytes, const BufferPtr& buffer) {}
    // The client ended its sending direction (TCP FIN); the other direction stays open.
    virtual void onInputFinished() {}
    // Soft close: the flow ends, the session lingers a little before it is swept.
    virtual void cancel() {}
};

} // namespace kvproxy
