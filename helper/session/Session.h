// One flow of the engine: joins the flow's captured side (its input transport) to its relay or
// direct side (its output transports). This is the part of the flow session that the transports
// call back into; each holds the session weakly and locks it before every call.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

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

    // Calls of the output transports. The defaults do nothing, for sessions that have no output.

    // Hands downstream data to the input, as coming from `source` when given (a datagram's
    // sender). `divertType` names the output that read it. Returns the bytes the input took; the
    // caller may reuse the buffer once the input has taken it (a stream output waits for
    // continueRead before reading into it again).
    virtual size_t sendToInput(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& source,
                               const std::string& divertType)
    {
        return 0;
    }
    // The output's remote side is ready: the input may start reading from the client.
    virtual void startInputRead() {}
    // A stream output has written `bytes` of upstream data; `buffer` comes back for reuse.
    virtual void onOutputSent(size_t bytes, const BufferPtr& buffer) {}
    // A failure that ends the flow. The session cancels its transports; it never destroys them
    // from inside this call.
    virtual void cancel() {}
    // A stream output failed (its relay or destination refused, reset or cut the connection):
    // the flow ends as with cancel, except that the client's connection is reset rather than
    // ended, so no client takes a cut stream for a complete one.
    virtual void abortFlow() { cancel(); }
    // A datagram output under `divertType` has failed: the session drops that output and ends
    // the flow when no output is left.
    virtual void closeOutput(const std::string& divertType) {}
    // The far side ended its sending direction (a stream output read its end): the input ends the
    // client's receiving direction once what is queued went out; the other direction stays open,
    // and the output ends the flow (cancel) once its own sending direction ended too. A session
    // that cannot half-close ends the flow.
    virtual void onOutputFinished() { cancel(); }

    // Calls of the input transport.

    // The input wrote `bytes` of the output's data toward the client: the output may read on.
    virtual void onInputSent(size_t bytes, const BufferPtr& buffer) {}
    // The client ended its sending direction (TCP FIN); the other direction stays open.
    virtual void onInputFinished() {}
};

} // namespace kvproxy
