// The plain TCP form of the engine's byte-stream socket. Failures of shutdown, bind, close and
// cancel are logged and not passed on; open, write, setNoDelay, connect, read and localEndpoint
// throw boost::system::system_error. The socket holds no reference to itself: its creator keeps it
// alive while operations are pending.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "session/Handshake.h"

namespace kvproxy {

class TCPHandshake final : public Handshake {
public:
    // With `noDelayAllowed` off, setNoDelay(true) leaves the socket as it is (turning no-delay off
    // is always carried out).
    TCPHandshake(boost::asio::io_context& io, bool noDelayAllowed);

    // Handshake
    void asyncConnect(const Endpoint& peer, ConnectHandler handler) override;
    void asyncWriteSome(boost::asio::const_buffer buffer, IoHandler handler) override;
    // One gathered send.
    void asyncWriteGathered(std::span<const boost::asio::const_buffer> buffers, IoHandler handler) override;
    void asyncReadSome(boost::asio::mutable_buffer buffer, IoHandler handler) override;
    void asyncReceive(boost::asio::mutable_buffer buffer, IoHandler handler) override;
    // A wait type above 2 completes, posted, with invalid_argument.
    void asyncWait(boost::asio::socket_base::wait_type type, ConnectHandler handler) override;
    void shutdown(boost::asio::socket_base::shutdown_type type) override;
    void bind(const Endpoint& local) override;
    void close() override;
    void cancel() override;
    void open(const boost::asio::ip::tcp& protocol) override;
    // Set by open, cleared by close; a socket opened by a connect leaves it false.
    bool isOpen() override { return m_isOpen; }
    int nativeHandle() override;
    // Writes the whole buffer, blocking; throws on failure.
    std::size_t write(boost::asio::const_buffer buffer) override;
    void setNoDelay(bool on) override;
    void connect(const Endpoint& peer) override;
    // At least one byte; the end of the stream and every failure throw.
    std::size_t read(boost::asio::mutable_buffer buffer) override;
    // 0.0.0.0 port 0 (logged) when there is no peer.
    Endpoint remoteEndpoint() override;
    Endpoint localEndpoint() override;

private:
    boost::asio::ip::tcp::socket m_socket;
    bool m_noDelayAllowed;
    bool m_isOpen = false;
};

} // namespace kvproxy
