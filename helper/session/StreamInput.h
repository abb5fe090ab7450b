// The client side of a flow that arrives as a local TCP connection (the redirect, hand-over, hook
// and HTTP-filter listeners): reads the client's bytes, paced by the session's output (the next
// read starts when the output wrote the last buffer), keeps the bytes the output has not taken
// yet in order, writes the relay's bytes back to the client in order (all that is queued in one
// gathered write, one write at a time), and passes the end of either direction on (half-close).
// One read is outstanding at most. Subclasses may look at the first bytes before the flow has a
// session (onBytes). Held by shared pointer (its session, and each read and write in flight);
// refers to its session weakly. Engine thread only.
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
#include "session/StreamLogTexts.h"
#include "session/StreamWriter.h"

namespace kvproxy {

class StreamInput : public InputTransportBase,
                    public std::enable_shared_from_this<StreamInput>,
                    private StreamWriter::Sink {
public:
    using Socket = boost::asio::ip::tcp::socket;

    // Retry of a partly taken buffer, in ticks of 1/1024 s.
    static constexpr uint32_t kFlushRetryTicks = 10;

    // `texts` (static storage) are the listener's own log lines.
    explicit StreamInput(const StreamLogTexts& texts) : m_texts(&texts) {}
    ~StreamInput() override = default;
    StreamInput(const StreamInput&) = delete;
    StreamInput& operator=(const StreamInput&) = delete;

    // Attaches the accepted connection and records its peer. Throws boost::system::system_error
    // when the socket cannot be set up (for instance a peer already gone).
    void setSocket(std::shared_ptr<Socket> socket);
    // The connection's peer; empty before setSocket.
    const std::shared_ptr<boost::asio::ip::tcp::endpoint>& peer() const { return m_peerEndpoint; }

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
    // A read failed otherwise (a reset): the session is cancelled.
    virtual void onReadFailed() { cancelSession(); }
    // Whether the first bytes are still being read, before the flow asked for its session.
    virtual bool readingFirstBytes() const { return false; }
    // Keeps client bytes for the session to come, behind those already kept.
    void holdBytes(const BufferPtr& buffer);
    size_t heldBytes() const;
    bool readEnded() const { return m_readEnded; }
    void cancelSession();
    // The client's end goes up to the session, once.
    void endUpload();

    // One of the listener's lines (logged when it has a format at all).
    template <typename... Args> void logLine(const StreamLogText& text, Args... args) const
    {
        if (text.format == nullptr) {
            return;
        }
        if constexpr (sizeof...(Args) == 0) {
            logLine(StreamLogText{text.level, "%s"}, text.format); // a line without arguments, as it stands
        } else {
            switch (text.level) {
            case FarloLog::Err:
            case FarloLog::Critical:
                KV_LOG_ERROR(text.format, args...);
                break;
            case FarloLog::Warn:
                KV_LOG_WARN(text.format, args...);
                break;
            case FarloLog::Info:
                KV_LOG_INFO(text.format, args...);
                break;
            default:
                KV_LOG_DEBUG(text.format, args...);
                break;
            }
        }
    }

    std::shared_ptr<Socket> m_socket;
    const StreamLogTexts* m_texts;

private:
    void onRead(const BufferPtr& buffer, const boost::system::error_code& error, size_t bytes);
    // StreamWriter::Sink
    void writeGathered(StreamWriter::Buffers buffers) override;
    void bufferWritten(const BufferPtr& buffer, size_t total) override;
    void writeFailed(const boost::system::error_code& error) override;
    void writesDrained() override;
    void bufferCutShort() override;
    void endSending();
    void startFlushTimer();
    void onFlushTimer(const boost::system::error_code& error);

    std::list<BufferPtr> m_pendingBuffers;
    std::shared_ptr<boost::asio::ip::tcp::endpoint> m_peerEndpoint;
    std::shared_ptr<AsioTimer> m_timer;
    bool m_timerArmed = false;
    bool m_reading = false;
    // Relay buffers for the client, in order, written gathered.
    StreamWriter m_writes{*this};
    bool m_finishPending = false;
    bool m_readEnded = false;
    bool m_uploadEnded = false;
};

} // namespace kvproxy
