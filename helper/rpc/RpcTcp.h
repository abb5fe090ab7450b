// The client side of one TCP connection handed over to the engine by a local component (the
// hand-over listener), and the base of the hook and HTTP-filter listeners' inputs. Before the flow
// has a session it may read an opening header that names the flow (16 bytes here; a subclass
// reads its own), and it may sniff the first bytes of the stream for the HTTP Host or the TLS
// server name before the flow is decided; those bytes are kept, in order, for the session. From
// then on it is a plain stream input (session/StreamInput). Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "common/AsioTimer.h"
#include "http/RequestSniffer.h"
#include "session/StreamInput.h"

namespace kvproxy {

class RpcTcp : public StreamInput {
public:
    using Endpoint = boost::asio::ip::tcp::endpoint;
    // The flow's destination is known: (destination, the component's source port, game id,
    // isGame). True when the flow goes on (its session exists, or comes after the sniffing);
    // false refuses it and the connection is closed.
    using SetupCallback =
        std::function<bool(const Endpoint& destination, uint16_t sourcePort, uint32_t gameId, uint8_t isGame)>;
    // The first bytes were sniffed: (host without port, application protocol, the transport).
    using CreateSessionCallback =
        std::function<void(const std::string& host, const std::string& protocol, std::shared_ptr<RpcTcp>)>;

    // The wait for first bytes that settle the sniffing, in ticks: counted from the moment the
    // flow begins to wait for them, and again from each read. A client that sends nothing (it
    // waits for the far side to speak first) gets its session when it ends.
    static constexpr uint32_t kFirstDataTicks = 1023;
    // Bytes kept for a flow that has no session yet; reading pauses there until the session
    // takes them (a client cannot make the engine hold more).
    static constexpr size_t kHoldLimit = 64 * 1024;
    // The sniffers look at no more than this of the stream.
    static constexpr size_t kSniffLimit = 16 * 1024;

    // The hand-over stream's log lines.
    static constexpr StreamLogTexts kLogTexts = {
        .firstReadFailed = {FarloLog::Debug, "rpc tcp read message failed, error:%u message:%s"},
        .readFailed = {FarloLog::Debug, "rpc tcp read message failed, error:%u message:%s"},
        .readAfterClose = {FarloLog::Debug, "rpc tcp read message failed, error:%u message:%s"},
        .headerCut = {FarloLog::Err, "rpc tcp server bind request recv message failed, buffer size:%d"},
        .uploadReleased = {FarloLog::Err, "rpc up load tcp message failed, share session is released"},
        .sendClosed = {FarloLog::Debug, "send message(length:%u) rpc tcp failed, rpc tcp is close"},
        .noSocket = {FarloLog::Err, "nfs async send message failed, share session is released"},
        .sendFailed = {FarloLog::Debug, "rpc async send message failed, error code:%d, message:%s, %p"},
        .sendPartial = {FarloLog::Debug, "rpc async send message is not finish, send rest:%p."},
        .sessionMissing = {FarloLog::Err, "udp session is not exist."},
        .closeFailed = {FarloLog::Err, "close rpc tcp socket failed:%s"},
        .cancelFailed = {FarloLog::Err, "cancel rpc tcp socket failed:%s"},
    };

    RpcTcp() : StreamInput(kLogTexts) {}
    // A connection announced by a TCP bind request: its destination, game and flag are known;
    // startRelay gives it the socket.
    RpcTcp(const Endpoint& destination, SetupCallback setup, uint32_t gameId, uint8_t isGame);
    ~RpcTcp() override = default;

    // An accepted connection that starts with its opening header.
    void start(std::shared_ptr<Socket> socket, SetupCallback setup);
    // An announced connection: no header; the set-up callback runs at once. Refused (logged)
    // on a transport that start() began.
    void startRelay(std::shared_ptr<Socket> socket);
    // An accepted connection whose stream is sniffed from its first byte (the hook listeners).
    void startSniffing(std::shared_ptr<Socket> socket, CreateSessionCallback callback);
    // The flow waits for its first bytes to be sniffed before its session is asked for; set
    // from within the set-up callback.
    void setCreateSessionCallback(CreateSessionCallback callback) { m_createSession = std::move(callback); }

    void close() override;
    int nativeHandle() const override { return m_socket ? static_cast<int>(m_socket->native_handle()) : -1; }

    const std::string& host() const { return m_host; }
    // The port the sniffed Host value named; 0 when none.
    uint16_t hostPort() const { return m_hostPort; }
    const Endpoint& destination() const { return m_destination; }
    uint32_t gameId() const { return m_gameId; }

protected:
    explicit RpcTcp(const StreamLogTexts& texts) : StreamInput(texts) {}

    enum class HeaderVerdict {
        kAccepted, // the flow goes on
        kSkipped,  // the header is dropped; the next bytes are a header again
        kRefused,  // the flow is refused: the connection closes
    };
    // Size of the opening header; 0: none.
    virtual size_t headerSize() const;
    // Reads a complete header (headerSize() bytes) and, for a header that names a flow, calls
    // the set-up callback.
    virtual HeaderVerdict takeHeader(const uint8_t* header);

    // StreamInput
    void onBytes(const BufferPtr& buffer) override;
    void onReadEnded() override;
    bool readingFirstBytes() const override { return m_createSession && !m_sessionRequested; }

    SetupCallback m_setup;
    Endpoint m_destination;
    uint32_t m_gameId = 0;
    uint8_t m_isGame = 0;

private:
    enum class State { kHeader, kFlow, kRefused };

    void begin(std::shared_ptr<Socket> socket);
    void takeFlowBytes(const BufferPtr& buffer);
    void sniff(const BufferPtr& buffer);
    void requestSession(std::string protocol); // a copy: the sniffer it may come from goes here
    // (Re)starts the wait for first bytes that settle the sniffing, from now: when the flow begins
    // to wait for them (its header taken, its announced connection or its sniffing started) and at
    // each read. Nothing while no session-creation callback waits for them.
    void waitForFirstData();
    void onFirstDataTimeout(const boost::system::error_code& error);
    void refuse();
    bool hasSession() const { return !m_session.expired(); }

    State m_state = State::kHeader;
    bool m_started = false;
    std::string m_header;
    std::unique_ptr<RequestSniffer> m_sniffer; // fed each read's bytes until the flow is decided
    size_t m_sniffed = 0;                      // bytes given to it
    bool m_sessionRequested = false;
    std::string m_host;
    uint16_t m_hostPort = 0;
    CreateSessionCallback m_createSession;
    std::shared_ptr<AsioTimer> m_firstDataTimer;
};

} // namespace kvproxy
