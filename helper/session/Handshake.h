// The engine's byte-stream socket: the one interface through which a control session talks to its
// relay node, and through which TCP and TLS relay tunnels, hop links and the multi-link TLS probe
// carry their streams. Two implementations: TCPHandshake (plain TCP) and TLSHandshake (TLS 1.2 over
// TCP), chosen by the creator.
//
// Every socket belongs to the io_context it was made on; its operations are called on that loop's
// thread, and every completion handler runs from the loop, never inside the call that started the
// operation. Buffers stay the caller's and must live until their operation completes. Sockets are
// made with std::make_shared of their concrete class and owned through std::shared_ptr, so they are
// always destroyed as their concrete type.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/system/error_code.hpp>

namespace kvproxy {

class Handshake {
public:
    using Endpoint = boost::asio::ip::tcp::endpoint;
    using ConnectHandler = std::function<void(const boost::system::error_code&)>;
    using IoHandler = std::function<void(const boost::system::error_code&, std::size_t)>;

    // Connects to the peer; a socket that is not open is opened first with the peer's family. The
    // TLS form also runs the client handshake before the handler is called.
    virtual void asyncConnect(const Endpoint& peer, ConnectHandler handler) = 0;
    // Writes at least one byte of a non-empty buffer; the caller continues a short write.
    virtual void asyncWriteSome(boost::asio::const_buffer buffer, IoHandler handler) = 0;
    // The same for a sequence of buffers taken in order, as one write where the form allows (the
    // count is of bytes taken from the front of the sequence); the sequence and its bytes stay the
    // caller's until the handler runs.
    virtual void asyncWriteGathered(std::span<const boost::asio::const_buffer> buffers, IoHandler handler) = 0;
    virtual void asyncReadSome(boost::asio::mutable_buffer buffer, IoHandler handler) = 0;
    // The same as asyncReadSome.
    virtual void asyncReceive(boost::asio::mutable_buffer buffer, IoHandler handler) = 0;
    virtual void asyncWait(boost::asio::socket_base::wait_type type, ConnectHandler handler) = 0;
    virtual void shutdown(boost::asio::socket_base::shutdown_type type) = 0;
    virtual void bind(const Endpoint& local) = 0;
    // Pending operations complete with operation_aborted.
    virtual void close() = 0;
    virtual void cancel() = 0;
    // Throws boost::system::system_error, also when the socket is open already.
    virtual void open(const boost::asio::ip::tcp& protocol) = 0;
    virtual bool isOpen() = 0;
    // The descriptor, -1 when the socket is not open.
    virtual int nativeHandle() = 0;
    // Blocking writes and reads, for users that own their thread; throw or return as each
    // implementation states. The control session never calls them on the engine thread.
    virtual std::size_t write(boost::asio::const_buffer buffer) = 0;
    virtual void setNoDelay(bool on) = 0;
    virtual void connect(const Endpoint& peer) = 0;
    virtual std::size_t read(boost::asio::mutable_buffer buffer) = 0;
    virtual Endpoint remoteEndpoint() = 0;
    virtual Endpoint localEndpoint() = 0;

protected:
    // Not virtual: a socket is never deleted through this interface (see above).
    ~Handshake() = default;
};

} // namespace kvproxy
