// The captured (client) side of a flow session: what the session writes back to the client, and
// what the client sends up through the session. Held by shared pointer by its session; refers
// back to the session weakly.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "client/EndPointAdapter.h"
#include "common/BufferAllocatedType.h"
#include "session/Session.h"

namespace kvproxy {

class InputTransportBase {
public:
    virtual ~InputTransportBase() = default;

    // Sends data back to the client as coming from `endpoint`. Returns the bytes sent, 0 on failure.
    virtual size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) = 0;
    // Uploads stream data; transports that carry none return 0.
    virtual size_t uploadTcp(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) { return 0; }
    // Gives a client datagram (already inspected by the session) to the session's output.
    // Returns the bytes the output accepted.
    virtual size_t uploadUdp(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) = 0;
    // Closes the client side; a second call does nothing. Must not destroy the object.
    virtual void close() = 0;
    virtual int nativeHandle() const { return -1; }
    virtual void shutdown() = 0;
    virtual void cancel() {}
    virtual std::string text() const = 0;
    // The output can take data again: resume uploading.
    virtual void startRead() = 0;
    virtual void sent(size_t bytes, const BufferPtr& buffer) {}
    // The far side ended its sending direction: end the client's receiving direction once what
    // is queued went out, keeping the other direction open where the transport can.
    virtual void finish() { close(); }

    void setSession(const std::shared_ptr<Session>& session) { m_session = session; }
    const std::string& divertType() const { return m_divertType; }
    void setDivertType(std::string divertType) { m_divertType = std::move(divertType); }
    bool isClosed() const { return m_closed.load(); }

protected:
    std::weak_ptr<Session> m_session;
    std::atomic<bool> m_closed{false};
    std::string m_divertType;
};

} // namespace kvproxy
