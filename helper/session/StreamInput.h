// The client side of a flow that arrives as a local TCP connection (the redirect, hand-over, hook
// and HTTP-filter listeners): reads the client's bytes, paced by the session's output (the next
// read starts when the output wrote the last buffer), keeps the bytes the output has not taken
// yet in order, writes the relay's bytes back to the client one write at a time, and passes the
// end of either direction on (half-close). One read is outstanding at most. Subclasses may look
// at the first bytes before the flow has a session (onBytes). Held by shared pointer (its
// session, and each read and write in flight); refers to its session weakly. Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "common/AsioTimer.h"
#include "session/InputTransportBase.h"

namespace kvproxy {

class StreamInput : public InputTransportBase, public std::enable_shared_from_this<StreamInput> {
public:
    using Socket = boost::asio::ip::tcp::socket;

    // Retry of a partly taken buffer, in ticks of 1/1024 s.
    static constexpr uint32_t kFlushRetryTicks = 10;

    // `name` starts the transport's log lines ("redirect", "rpc", "hook").
    explicit StreamInput(const char* name) : m_name(name) {}
    ~StreamInput() override = default;
    StreamInput(const StreamInput&) = delete;
    StreamInput& operator=(const StreamInput&) = delete;

    // Attaches the accepted connection and records its peer. Throws boost::system::system_error
    // when the socket cannot be set up (for instance a peer already gone).
    void setSocket(std::shared_ptr<Socket> socket);
    // The connection's peer; empty before setSocket.
    const std::shared_ptr<boost::asio::ip::tcp::endpoint>& peer() const { return m_peerEndpoint; }

    // Relay bytes for the client; written in order, one write in flight. Returns the bytes queued
    // (0 once closed); the session hears of each buffer written through onInputSent.
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) override;
    // Client bytes to the session's output; what it does not take waits for startRead. Returns
    // the bytes taken.
    size_t uploadTcp(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) override;
    size_t uploadUdp(const BufferPtr&, const std::shared_ptr<EndPointAdapter>&) override { return 0; }
    void close() override;
    // A session release leaves the socket to close() or the last reference.
    void shutdown() override {}
    void cancel() override;
    std::string text() const override { return std::string(); }
    // The output can take data again: offers the waiting client bytes, then reads on.
    void startRead() override;
    // The output wrote a buffer read from the client: read the next chunk.
    void sent(size_t bytes, const BufferPtr& buffer) override;
    // The far side ended: the client's receiving direction ends once what is queued went out.
    void finish() override;

    size_t pendingBuffers() const { return m_pendingBuffers.size(); }

protected:
    // Starts one read unless one is outstanding, the client's sending direction ended or the
    // transport is closed.
    void readNext();
    // Bytes the client sent. By default they go to the session (uploadTcp); a subclass that
    // looks at the first bytes keeps them (holdBytes) until the flow has its session.
    virtual void onBytes(const BufferPtr& buffer) { uploadTcp(buffer, nullptr); }
    // The client ended its sending direction (no more onBytes).
    virtual void onReadEnded();
    // Keeps client bytes for the session to come, behind those already kept.
    void holdBytes(const BufferPtr& buffer);
    size_t heldBytes() const;
    bool readEnded() const { return m_readEnded; }
    void cancelSession();
    // The client's end goes up to the session, once.
    void endUpload();

    std::shared_ptr<Socket> m_socket;
    const char* m_name;

private:
    void onRead(const BufferPtr& buffer, const boost::system::error_code& error, size_t bytes);
    void asyncSend(const BufferPtr& buffer, uint32_t length);
    void onAsyncSent(const BufferPtr& buffer, uint32_t length, const boost::system::error_code& error, size_t bytes);
    void sendNext();
    void endSending();
    void startFlushTimer();
    void onFlushTimer(const boost::system::error_code& error);

    std::list<BufferPtr> m_pendingBuffers;
    std::shared_ptr<boost::asio::ip::tcp::endpoint> m_peerEndpoint;
    std::shared_ptr<AsioTimer> m_timer;
    bool m_timerArmed = false;
    bool m_reading = false;
    // Relay buffers waiting behind the one being written, with the length the session gave.
    std::deque<std::pair<BufferPtr, uint32_t>> m_sendQueue;
    bool m_sending = false;
    bool m_finishPending = false;
    bool m_readEnded = false;
    bool m_uploadEnded = false;
};

} // namespace kvproxy
