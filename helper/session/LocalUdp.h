// The direct outbound of a UDP flow: one IPv4 UDP socket of its own for the flow's life. With a
// bind address it is bound there and sends each datagram to the remote the session names
// (bound mode); without one it is connected to the flow's destination. Datagrams to port 53 go to
// the DNS server the creator names. Made by the local and VLESS control objects; owned by the
// flow's session.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "session/DirectSocket.h"
#include "session/OutputTransportBase.h"

namespace kvproxy {

class LocalUdp : public OutputTransportBase, public std::enable_shared_from_this<LocalUdp> {
public:
    LocalUdp() = default;

    // Sets the transport up and starts reading. `dnsServer`: the address text port-53 datagrams go
    // to (empty: where the client sent them). Throws a Boost system error when the socket cannot be
    // opened or bound. Needs an owner holding it by shared pointer.
    void init(boost::asio::io_context& io, const EndPointAdapter& endpoint, const std::string& dnsServer,
              const DirectSocketSettings& settings);

    // OutputTransportBase
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote) override;
    size_t recvMsg(const BufferPtr& buffer) override;
    void asyncSend(const BufferPtr& buffer, Completion completion) override;
    void asyncRecvMsg(const BufferPtr& buffer, Completion completion) override;
    void readData(const BufferPtr& buffer) override;
    void onOpened() override {}
    void switchBasicFlow(bool) override {}
    void cancel() override;
    void close() override;
    int nativeHandle() override;
    std::string keyText() override;
    EndPointAdapter getEndPoint() override { return m_endpoint; }

    bool bound() const { return m_bound.load(); }

protected:
    std::atomic<bool> m_ready{false};

private:
    void onConnect(const boost::system::error_code& error);
    void onReceiveFrom(const BufferPtr& buffer, const std::shared_ptr<boost::asio::ip::udp::endpoint>& sender,
                       const boost::system::error_code& error, size_t bytes);
    void onRead(const BufferPtr& buffer, const boost::system::error_code& error, size_t bytes);
    void closeSessionOutput();

    std::atomic<bool> m_bound{false};
    boost::asio::ip::udp::endpoint m_remote;
    std::string m_dnsServer;
    std::shared_ptr<boost::asio::ip::udp::socket> m_socket;
};

} // namespace kvproxy
