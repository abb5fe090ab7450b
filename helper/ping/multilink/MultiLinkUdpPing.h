// The relay side of a multi-link game's "tunnel" ping line: each ping of the line leaves as one
// kind 5 probe datagram on a UDP socket of its own, connected to the relay, and every reply goes
// back to the line's session unscrambled. Its socket is protected like the game's other relay
// sockets. Made with make_shared and init; its pending receive holds it. Engine thread only.
#pragma once

#include <cstdint>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "session/OutputTransportBase.h"

namespace kvproxy {

class MultiLinkUdpPing : public OutputTransportBase, public std::enable_shared_from_this<MultiLinkUdpPing> {
public:
    // Opens, binds (to the configured local address) and connects the socket and starts
    // receiving. Throws boost::system::system_error when a socket step fails.
    void init(boost::asio::io_context& io, const std::shared_ptr<EndPointAdapter>& destination);

    // OutputTransportBase
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote) override;
    size_t recvMsg(const BufferPtr&) override { return 0; }
    void asyncSend(const BufferPtr&, Completion) override {}
    void asyncRecvMsg(const BufferPtr& buffer, Completion completion) override;
    void readData(const BufferPtr& buffer) override;
    void onOpened() override {}
    // Takes the new tag and a new socket towards the same relay, and receives on it. When the
    // old socket is closed and the new one cannot be opened or connected, the line's session ends.
    void switchBasicFlow(bool basic) override;
    void cancel() override;
    void close() override;
    int nativeHandle() override { return m_socket ? m_socket->native_handle() : -1; }
    std::string keyText() override { return std::string(); }
    EndPointAdapter getEndPoint() override { return EndPointAdapter(0, 0, 0, "", 0, 0); }

private:
    void onRead(const BufferPtr& buffer, const boost::system::error_code& error, size_t bytes);
    void cancelSession();
    void protect();

    std::unique_ptr<boost::asio::ip::udp::socket> m_socket;
    // Counts the line's sockets: a receive belongs to the socket it was started on.
    uint64_t m_socketNumber = 0;
};

} // namespace kvproxy
