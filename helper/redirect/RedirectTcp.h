// The client side of one TCP connection that an outside component redirected to the engine's
// redirect listener: the connection's peer address and port are the flow's destination. Reads the
// client's bytes, paced by the session's output (the next read starts when the output wrote the
// last buffer), and writes the relay's bytes back to the client. Held by shared pointer (its
// session, and each read and write in flight); refers to its session weakly. Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "common/AsioTimer.h"
#include "session/InputTransportBase.h"
#include "session/StreamWriter.h"

namespace kvproxy {

class RedirectTcp : public InputTransportBase,
                    public std::enable_shared_from_this<RedirectTcp>,
                    private StreamWriter::Sink {
public:
    using Socket = boost::asio::ip::tcp::socket;

    // Retry of a partly taken buffer, in ticks of 1/1024 s.
    static constexpr uint32_t kFlushRetryTicks = 10;

    RedirectTcp() = default;
    ~RedirectTcp() override = default;
    RedirectTcp(const RedirectTcp&) = delete;
    RedirectTcp& operator=(const RedirectTcp&) = delete;

    // Attaches the accepted connection and records its peer. Throws boost::system::system_error
    // when the socket cannot be set up (for instance a peer already gone).
    void setSocket(std::shared_ptr<Socket> socket);
    // The recorded peer, or nullptr (logged) before setSocket.
    std::shared_ptr<boost::asio::ip::tcp::endpoint> getRemoteSockaddr() const;

    // Relay bytes for the client; written in order, gathered, one write in flight. Returns the bytes queued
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
    // The output can take data again: offers the waiting client bytes. Starts no read.
    void startRead() override;
    // The output wrote a buffer read from the client: read the next chunk.
    void sent(size_t bytes, const BufferPtr& buffer) override;
    // The far side ended: the client's receiving direction ends once what is queued went out.
    void finish() override;

    size_t pendingBuffers() const { return m_pendingBuffers.size(); }

private:
    void onRead(const BufferPtr& buffer, const boost::system::error_code& error, size_t bytes);
    // StreamWriter::Sink
    void writeGathered(StreamWriter::Buffers buffers) override;
    void bufferWritten(const BufferPtr& buffer, size_t total) override;
    void writeFailed(const boost::system::error_code& error) override;
    void writesDrained() override;
    void endSending();
    void startFlushTimer();
    void onFlushTimer(const boost::system::error_code& error);
    void cancelSession();
    // The client's end goes up to the session, once.
    void endUpload();

    std::list<BufferPtr> m_pendingBuffers;
    std::shared_ptr<Socket> m_socket;
    std::shared_ptr<boost::asio::ip::tcp::endpoint> m_peerEndpoint;
    std::shared_ptr<AsioTimer> m_timer;
    bool m_timerArmed = false;
    // Relay buffers for the client, in order.
    StreamWriter m_writes{*this};
    bool m_finishPending = false;
    bool m_readEnded = false;
    bool m_uploadEnded = false;
};

} // namespace kvproxy
