// The relay tunnel of one TCP flow: a TCP connection of its own to a data port of the relay. It
// sends the connect header (session, destination, the flow's options), waits for the relay's
// 14-byte reply and then carries the flow's byte stream unchanged both ways, XOR-scrambled when
// the options carry a scramble key. Any failure ends the flow through its session; nothing is
// retried. At most StreamWriter::kQueueLimit bytes wait for the relay: beyond, the client's bytes
// are refused and stay with the flow's input until the relay took some. Made by the relay tunnel maker; owned by the
// flow's session; engine thread only.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/OptionInfo.h"
#include "ratelimit/RateLimiterHandler.h"
#include "session/DirectSocket.h"
#include "session/Handshake.h"
#include "session/OutputTransportBase.h"
#include "session/RelayConnectHeader.h"
#include "session/StreamEnds.h"
#include "session/StreamScrambler.h"
#include "session/StreamWriter.h"

namespace kvproxy {

class TunnelTcp : public OutputTransportBase,
                  public std::enable_shared_from_this<TunnelTcp>,
                  private StreamWriter::Sink {
public:
    // `token`: the login's session token; its first 12 bytes go into the header when it is sent.
    TunnelTcp(const OptionInfo& options, const EndPointAdapter& endpoint, uint32_t sessionId, BufferPtr token,
              DirectSocketSettings settings);
    ~TunnelTcp() override = default;

    // Opens the socket (in the relay address's family), lets the protect function see it, binds
    // it to the bind address when one is set and starts the connect. Throws a Boost system error
    // when the socket cannot be opened or bound. Needs an owner holding the tunnel by shared pointer.
    void open(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& relay);

    // OutputTransportBase
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote) override;
    size_t recvMsg(const BufferPtr& buffer) override;
    void asyncSend(const BufferPtr& buffer, Completion completion) override;
    void asyncRecvMsg(const BufferPtr& buffer, Completion completion) override;
    void readData(const BufferPtr& buffer) override;
    void continueRead(uint32_t length, const BufferPtr& buffer) override;
    void onOpened() override {}
    void switchBasicFlow(bool) override {}
    // The client half-closed: the tunnel's sending direction ends once the taken bytes went out,
    // so the relay sees the end of the stream and the answer still comes back. A tunnel that
    // cannot end one direction alone sends nothing more and keeps reading until the relay's end.
    void finishUpload() override;
    void cancel() override;
    void close() override;
    int nativeHandle() override;
    std::string keyText() override;
    EndPointAdapter getEndPoint() override { return m_endpoint; }

    bool isRegistered() const { return m_registered.load(); }
    // Bytes taken (and the connect header) not yet written to the relay.
    size_t queuedBytes() const { return m_writes.queuedBytes(); }
    // The relay's id from its accepting reply, as received (kNoAssignedId before).
    uint32_t assignedId() const { return m_assignedId; }

protected:
    // The log lines whose texts differ between tunnel kinds (printf formats).
    struct LogTexts {
        const char* writeWithoutSocket;  // no arguments
        const char* writeFailed;         // error value, message, the tunnel
        const char* remoteAddressFailed; // message
    };
    virtual const LogTexts& logTexts() const;
    // Logs a reply at the front of the stream that is not taken (Refused, NotReply) or not
    // complete yet (NeedMore); `bytesRead` is what has come since the connect.
    virtual void logReply(const relay::ReplyView& reply, size_t bytesRead) const;
    uint32_t scrambleSentPosition() const { return m_sendScrambler ? m_sendScrambler->position() : 0; }
    uint32_t scrambleRecvPosition() const { return m_recvScrambler ? m_recvScrambler->position() : 0; }

    // The socket of this tunnel kind, not yet open.
    virtual std::shared_ptr<Handshake> makeSocket(boost::asio::io_context& io);
    // Whether the stream is scrambled when the options carry a key (the TLS form never is).
    virtual bool scramblesStream() const { return true; }
    // The header sent right after the connect, in a frame buffer; none when it does not fit (the
    // flow then ends). The relay's connect header here; other tunnel kinds speak their own.
    virtual BufferPtr buildConnectHeader() const;
    // Judges the front of the stream read so far (every byte since the connect): the relay's
    // 14-byte reply here. Refused and NotReply end the flow; NeedMore waits for more bytes.
    virtual relay::ReplyView readReply(std::span<const uint8_t> stream) const;
    // Whether one direction of the stream can end while the other goes on (a TCP FIN each way).
    virtual bool halfCloses() const { return true; }
    // Whether the flow's data may follow the connect header before the reply: for servers that
    // send their reply only with the destination's first bytes, a flow whose client speaks first
    // would otherwise never start.
    virtual bool sendsBeforeReply() const { return false; }
    // Scrambles the stream with this key from its first byte on (for tunnel kinds whose key does
    // not travel in the relay's connect options).
    void setScrambleKey(const std::array<uint8_t, relay::kScrambleKeySize>& key)
    {
        m_option8 = true;
        m_sendScrambler.emplace(key);
        m_recvScrambler.emplace(key);
    }

private:
    void onConnect(const boost::system::error_code& error);
    void onRead(const BufferPtr& buffer, const boost::system::error_code& error, size_t bytes);
    // Consumes the reply at the front of the stream; true when nothing is left to deliver.
    bool parseConnectReply(const BufferPtr& buffer);
    // StreamWriter::Sink
    void writeGathered(StreamWriter::Buffers buffers) override;
    void bufferWritten(const BufferPtr& buffer, size_t total) override;
    void writeFailed(const boost::system::error_code& error) override;
    void writesDrained() override;
    void roomAgain() override;
    // Queues a packet the rate limiter held back and has now paid for.
    void asyncSendMsg(const BufferPtr& buffer);
    void initRateLimiter(boost::asio::io_context& io);
    bool uploadDrained() const { return m_writes.empty() && !(m_rateLimiter && m_rateLimiter->uploadWaiting()); }
    void failSession();
    // The flow's data may go out from now on: the session starts reading its input.
    void openUpload();
    void shutdownSend();

    DirectSocketSettings m_settings;
    uint32_t m_assignedId;
    std::atomic<bool> m_registered{false};
    // The flow's data may go out: after the reply, or after the connect header (sendsBeforeReply).
    bool m_uploadOpen = false;
    std::optional<relay::StreamScrambler> m_sendScrambler;
    std::optional<relay::StreamScrambler> m_recvScrambler;
    // Kept whole until the reply has come: a reply cut across reads is put together here.
    std::vector<uint8_t> m_replyBytes;
    std::shared_ptr<Handshake> m_socket;
    // Taken buffers in order, written gathered; a buffer taken during a write waits and is never
    // replaced. Bounded: a full queue refuses the client's bytes until it has room again.
    StreamWriter m_writes{*this};
    // The client half-closed: the sending direction ends once the upload is open and drained.
    bool m_finishPending = false;
    // Present only while a total rate limit is configured and the flow goes through the tunnel.
    std::shared_ptr<RateLimiterHandler> m_rateLimiter;
    StreamEnds m_ends;
};

} // namespace kvproxy
