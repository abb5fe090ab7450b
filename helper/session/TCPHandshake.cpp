// The plain TCP byte-stream socket (see the header).
#include "session/TCPHandshake.h"

#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "common/FarloLog.h"

namespace kvproxy {

namespace {

// The text a boost::system::system_error of that call would carry: "call: message".
std::string failureText(const char* call, const boost::system::error_code& ec)
{
    return std::string(call) + ": " + ec.message();
}

} // namespace

TCPHandshake::TCPHandshake(boost::asio::io_context& io, bool noDelayAllowed)
    : m_socket(io), m_noDelayAllowed(noDelayAllowed)
{
}

void TCPHandshake::asyncConnect(const Endpoint& peer, ConnectHandler handler)
{
    // A failed open reaches the handler as its error, and posted: the handler runs from the event
    // loop, not inside this call, just as it would after a failed connect.
    if (!m_socket.is_open()) {
        boost::system::error_code ec;
        m_socket.open(peer.protocol(), ec);
        if (ec) {
            boost::asio::post(m_socket.get_executor(), [handler = std::move(handler), ec] { handler(ec); });
            return;
        }
    }
    m_socket.async_connect(peer, std::move(handler));
}

void TCPHandshake::asyncWriteSome(boost::asio::const_buffer buffer, IoHandler handler)
{
    m_socket.async_send(buffer, std::move(handler));
}

void TCPHandshake::asyncWriteGathered(std::span<const boost::asio::const_buffer> buffers, IoHandler handler)
{
    // The span is only a view, so the const_buffer array must stay in place until the handler
    // runs, as well as the bytes it points to; StreamWriter's m_gather does so between
    // writeGathered and onWritten. The send may take fewer bytes than the buffers hold.
    m_socket.async_send(buffers, std::move(handler));
}

void TCPHandshake::asyncReadSome(boost::asio::mutable_buffer buffer, IoHandler handler)
{
    // The end of the stream arrives as the error eof with 0 bytes, not as a successful empty read.
    m_socket.async_receive(buffer, std::move(handler));
}

void TCPHandshake::asyncReceive(boost::asio::mutable_buffer buffer, IoHandler handler)
{
    m_socket.async_receive(buffer, std::move(handler));
}

void TCPHandshake::asyncWait(boost::asio::socket_base::wait_type type, ConnectHandler handler)
{
    // wait_error (2) is the last of the wait types, so only a value cast into the enum, such as 3,
    // ends here.
    if (type > boost::asio::socket_base::wait_error) {
        boost::asio::post(m_socket.get_executor(),
                          [handler = std::move(handler)] { handler(boost::asio::error::invalid_argument); });
        return;
    }
    m_socket.async_wait(type, std::move(handler));
}

void TCPHandshake::shutdown(boost::asio::socket_base::shutdown_type type)
{
    boost::system::error_code ec;
    m_socket.shutdown(type, ec);
    if (ec == boost::asio::error::not_connected) {
        // The peer reset or fully closed the connection first: nothing is left to shut down,
        // and this is the normal end of many relay flows, so it is no error.
        KV_LOG_DEBUG("tcp shutdown: %s, this:%p", failureText("shutdown", ec).c_str(), static_cast<void*>(this));
    } else if (ec) {
        KV_LOG_ERROR("tcp shutdown failed:%s, this:%p", failureText("shutdown", ec).c_str(), static_cast<void*>(this));
    }
}

void TCPHandshake::bind(const Endpoint& local)
{
    boost::system::error_code ec;
    // A failure is only logged, so the caller goes on with an unbound socket and a later connect
    // gets its local address from the system. The socket has to be open first.
    m_socket.bind(local, ec);
    if (ec) {
        KV_LOG_ERROR("tcp bind failed:%s, this:%p", failureText("bind", ec).c_str(), static_cast<void*>(this));
    }
}

void TCPHandshake::close()
{
    // Asks the socket and not m_isOpen: one opened by asyncConnect or connect has the flag false
    // and still has to be closed. A second close returns here.
    if (!m_socket.is_open()) {
        return;
    }
    m_isOpen = false;
    boost::system::error_code ec;
    m_socket.close(ec);
    if (ec) {
        KV_LOG_ERROR("tcp close failed:%s, this:%p", failureText("close", ec).c_str(), static_cast<void*>(this));
    }
}

void TCPHandshake::cancel()
{
    boost::system::error_code ec;
    // Pending operations complete with operation_aborted; the socket stays open and can be used
    // again.
    m_socket.cancel(ec);
    if (ec) {
        KV_LOG_ERROR("tcp cancel failed:%s, this:%p", failureText("cancel", ec).c_str(), static_cast<void*>(this));
    }
}

void TCPHandshake::open(const boost::asio::ip::tcp& protocol)
{
    // Throws when the socket is already open or cannot be opened, so the flag below is set only
    // after success.
    m_socket.open(protocol);
    m_isOpen = true;
}

int TCPHandshake::nativeHandle()
{
    return m_socket.is_open() ? m_socket.native_handle() : -1;
}

std::size_t TCPHandshake::write(boost::asio::const_buffer buffer)
{
    return boost::asio::write(m_socket, buffer);
}

void TCPHandshake::setNoDelay(bool on)
{
    if (on && !m_noDelayAllowed) {
        return;
    }
    // Throws on a socket that is not open, so this comes after open or connect.
    m_socket.set_option(boost::asio::ip::tcp::no_delay(on));
}

void TCPHandshake::connect(const Endpoint& peer)
{
    // A socket that is already open, for instance to bind it first, keeps its protocol; otherwise
    // the peer's address family decides it.
    if (!m_socket.is_open()) {
        m_socket.open(peer.protocol());
    }
    m_socket.connect(peer);
}

std::size_t TCPHandshake::read(boost::asio::mutable_buffer buffer)
{
    return m_socket.receive(buffer);
}

Handshake::Endpoint TCPHandshake::remoteEndpoint()
{
    boost::system::error_code ec;
    Endpoint peer = m_socket.remote_endpoint(ec);
    if (ec) {
        KV_LOG_ERROR("tcp handshake tcp get remote address failed, message:%s",
                     failureText("remote_endpoint", ec).c_str());
        return Endpoint(boost::asio::ip::address_v4::any(), 0);
    }
    return peer;
}

Handshake::Endpoint TCPHandshake::localEndpoint()
{
    return m_socket.local_endpoint();
}

} // namespace kvproxy
