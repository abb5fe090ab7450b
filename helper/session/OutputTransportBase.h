// The remote side of a flow session: a relay tunnel or a direct outbound that carries the flow to
// its destination. Held by shared pointer by its session (the only strong holder besides the
// asynchronous operations in flight, which hold the transport itself); refers back to the session
// weakly and locks it before every call. Every call runs on the engine thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>

#include "client/EndPointAdapter.h"
#include "common/BufferAllocatedType.h"
#include "common/OptionInfo.h"
#include "session/Session.h"

namespace kvproxy {

class OutputTransportBase {
public:
    using Completion = std::function<void(const boost::system::error_code&, size_t)>;
    // Told the local port of a connection (release false) and when it ends (release true).
    using LocalPortCallback = std::function<void(uint16_t, bool, const std::shared_ptr<EndPointAdapter>&)>;

    virtual ~OutputTransportBase() = default;

    // Takes one payload of client data; `remote` names a datagram's destination where the
    // transport carries one per datagram. Returns the bytes taken: 0 means refused, and the caller
    // keeps the data (a stream input offers it again later).
    virtual size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote) = 0;
    // Blocking receive into the room behind the buffer's offset; not used by the session.
    virtual size_t recvMsg(const BufferPtr& buffer) = 0;
    virtual void asyncSend(const BufferPtr& buffer, Completion completion) = 0;
    virtual void asyncRecvMsg(const BufferPtr& buffer, Completion completion) = 0;
    // Arms the next read; an empty buffer asks the transport for a new one.
    virtual void readData(const BufferPtr& buffer) = 0;
    // The input has delivered `length` bytes of downstream data: a stream output reads again into
    // the same buffer. Datagram outputs read on by themselves.
    virtual void continueRead(uint32_t length, const BufferPtr& buffer) {}
    virtual void onOpened() = 0;
    virtual void switchBasicFlow(bool basic) = 0;
    // The relay logged its control session in anew (it had restarted and forgotten the old login;
    // the token buffer the tunnel shares already holds the new token): a datagram tunnel
    // registers its flow again under `sessionId` and returns true. Stream tunnels, whose
    // connections ended with the relay, do nothing.
    virtual bool registerAgain(uint32_t sessionId) { return false; }
    // The client ended its sending direction: end the upstream one once what was taken went out;
    // the far side may still answer. An output that reported the far side's end (the session's
    // onOutputFinished) ends the flow through the session's cancel once both of its directions
    // ended. An output that cannot half-close ends the flow at once.
    virtual void finishUpload()
    {
        if (auto session = m_session.lock()) {
            session->cancel();
        } else {
            close();
        }
    }
    // Stops the I/O without releasing the socket; completions that fire later see an error.
    virtual void cancel() = 0;
    // Releases the socket and what the transport holds for the flow.
    virtual void close() = 0;
    // The socket's descriptor, -1 without one.
    virtual int nativeHandle() = 0;
    // "tcp:", "udp:" ... with local address|port|remote address|port when there is a socket.
    virtual std::string keyText() = 0;
    virtual EndPointAdapter getEndPoint() = 0;
    virtual bool isConnected() { return m_connected.load(); }

    void setSession(const std::shared_ptr<Session>& session) { m_session = session; }
    void setLocalPortCallback(LocalPortCallback callback) { m_localPortCallback = std::move(callback); }

protected:
    // A relay tunnel's flow: the options its connect header carries, the flow's endpoint and game,
    // and the login's session id and token.
    void setRelayFlow(const OptionInfo& options, const EndPointAdapter& endpoint, uint32_t sessionId, BufferPtr token)
    {
        m_options.assign(options.data(), options.data() + options.size());
        m_endpoint = endpoint;
        m_gameId = endpoint.gameId();
        m_sessionId = sessionId;
        m_sessionToken = std::move(token);
    }

    std::vector<uint8_t> m_options;
    std::atomic<bool> m_connected{false};
    uint32_t m_sessionId = 0;
    BufferPtr m_sessionToken;
    std::weak_ptr<Session> m_session;
    uint16_t m_mtu = 1500;
    std::string m_typeName = "local";
    bool m_option8 = false;
    EndPointAdapter m_endpoint{0, 0, 0, "", 0, 0};
    uint32_t m_gameId = 0;
    LocalPortCallback m_localPortCallback;
};

} // namespace kvproxy
