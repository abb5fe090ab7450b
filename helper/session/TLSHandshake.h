// The TLS form of the engine's byte-stream socket: a TLS 1.2 client session over TCP. After the
// TCP connect it announces a server name from the configured set (or the default name), checks the
// relay's certificate chain against the shared context's CA bundle and the certificate's name
// against that server name, and runs the handshake. A name that breaks the server-name rule
// (common/TlsServerName.h: one host name or address literal), or one the TLS library does not take
// for the check or for the announcement, is never used: the handshake fails with it instead. A
// failed handshake drops the name it used from the set while other names remain. Every failed
// connect and handshake, except one ended by cancel or close, is reported as
// "REPORT_USE_TLS_FAILED".
//
// Always made with std::make_shared: asynchronous operations hold a strong reference to the
// socket until they complete.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "session/Handshake.h"
#include "session/TlsClientSettings.h"

namespace kvproxy {

class TLSHandshake : public Handshake, public std::enable_shared_from_this<TLSHandshake> {
public:
    TLSHandshake(boost::asio::io_context& io, std::shared_ptr<const TlsClientSettings> settings);
    virtual ~TLSHandshake();

    // Handshake
    void asyncConnect(const Endpoint& peer, ConnectHandler handler) override;
    void asyncWriteSome(boost::asio::const_buffer buffer, IoHandler handler) override;
    // A TLS write takes one buffer: the front of the sequence is put together in one record's
    // worth (kGatherBytes) first, so small buffers share a record and a send.
    void asyncWriteGathered(std::span<const boost::asio::const_buffer> buffers, IoHandler handler) override;
    void asyncReadSome(boost::asio::mutable_buffer buffer, IoHandler handler) override;
    void asyncReceive(boost::asio::mutable_buffer buffer, IoHandler handler) override;
    // Waits on the TCP socket, as the plain form does.
    void asyncWait(boost::asio::socket_base::wait_type type, ConnectHandler handler) override;
    // The TLS close exchange, then the TCP shutdown; failures are logged.
    void shutdown(boost::asio::socket_base::shutdown_type type) override;
    void bind(const Endpoint& local) override;
    void close() override;
    void cancel() override;
    void open(const boost::asio::ip::tcp& protocol) override;
    bool isOpen() override { return m_isOpen; }
    int nativeHandle() override;
    std::size_t write(boost::asio::const_buffer buffer) override;
    void setNoDelay(bool on) override;
    // A TCP connect only: no handshake runs.
    void connect(const Endpoint& peer) override;
    // 0 for every failure, the end of the stream included.
    std::size_t read(boost::asio::mutable_buffer buffer) override;
    Endpoint remoteEndpoint() override;
    Endpoint localEndpoint() override;

    // The failure event's message: compact JSON with "eventName", "errorCode" (unsigned),
    // "errorMessage", "TQErrorCode" and, when a name was used, "SNI".
    static std::string buildFailureEvent(const boost::system::error_code& ec, uint32_t tqCode,
                                         const std::string& serverName);

    // The plaintext of one TLS record.
    static constexpr std::size_t kGatherBytes = 16384;
    static constexpr uint32_t kConnectFailed = 302016;
    static constexpr uint32_t kHandshakeFailed = 302017;

private:
    void handleConnect(const boost::system::error_code& ec, const ConnectHandler& handler);
    void handleHandshake(const boost::system::error_code& ec, const ConnectHandler& handler);
    void handleShutdown(boost::asio::socket_base::shutdown_type type);
    // A handshake that cannot start with `name`: the handler gets `ec`, then as after a failed
    // handshake.
    void fail(const boost::system::error_code& ec, const std::string& name, const ConnectHandler& handler);
    // After a failed handshake with `name`: logged, the name dropped from the set (see
    // cleanServerName) and the failure reported.
    void dropServerName(const boost::system::error_code& ec, const std::string& name);
    // The first configured name, or the default one.
    std::string chooseServerName() const;
    void cleanServerName(const std::string& name);
    void report(const boost::system::error_code& ec, uint32_t tqCode, const std::string& serverName);

    std::shared_ptr<const TlsClientSettings> m_settings;
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> m_stream;
    bool m_isOpen = false;
    bool m_tcpShutDown = false;
    // The bytes of the gathered write under way.
    std::vector<unsigned char> m_gathered;
};

} // namespace kvproxy
