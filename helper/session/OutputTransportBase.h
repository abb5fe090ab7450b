// The relay-side (or direct) transport of one flow, made by the control object that the flow's
// divert type names. The flow session hands it the captured side's data and is told back what
// it wrote and what came from the far side. Defaults are those of an output that carries
// nothing, so control objects that only make placeholders need override nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "client/EndPointAdapter.h"
#include "common/BufferAllocatedType.h"

namespace kvproxy {

class Session;

class OutputTransportBase {
public:
    // Tells the gateway the local port the output uses for a locally redirected flow
    // (remove = false) and when it gives it up (remove = true).
    using LocalPortCallback = std::function<void(uint16_t port, bool remove)>;

    virtual ~OutputTransportBase() = default;

    // Sends one piece of the flow upstream. Returns the bytes taken (0: nothing, try again after
    // the session's startInputRead). The buffer stays the caller's.
    virtual size_t send(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) { return 0; }
    // The captured side wrote everything the output last delivered: deliver the next piece.
    virtual void readNext() {}
    // The client ended its sending direction: end the upstream one once what was taken went
    // out; the far side may still answer. An output that cannot half-close closes.
    virtual void finishUpload() { close(); }
    // Soft stop (the session lingers); close: stop now. Both may be called more than once.
    virtual void cancel() {}
    virtual void close() {}
    // The key of the gateway's session table: unique among the live outputs.
    virtual uint32_t nativeHandle() const { return 0; }
    virtual void switchBasicFlow(bool on) {}

    void setSession(const std::shared_ptr<Session>& session) { m_session = session; }
    const std::shared_ptr<EndPointAdapter>& endPoint() const { return m_endPoint; }
    void setEndPoint(std::shared_ptr<EndPointAdapter> endpoint) { m_endPoint = std::move(endpoint); }

    LocalPortCallback m_localPortCallback;

protected:
    std::weak_ptr<Session> m_session;
    std::shared_ptr<EndPointAdapter> m_endPoint;
};

} // namespace kvproxy
