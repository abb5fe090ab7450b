// Checks whether one destination answers over TCP. For a public destination a completed connect is
// the answer; for a relay's probe server the probe sends a kind 4 probe datagram on the connection
// and requires the echo of its time. Connect and reply get 500 ms each; the attempts (at most 20)
// are shared by reconnects and resends. One result document: {"ip","port","protocol":"tcp",
// "isSuccess"[,"errorMessage"]}.
#pragma once

#include <memory>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "ping/connectivity/ConnectivityProbe.h"

namespace proxyPing {

class TcpConnectivityPing final : public ConnectivityProbe {
public:
    TcpConnectivityPing() : ConnectivityProbe("tcp") {}

    void init(std::shared_ptr<boost::asio::io_context> io, const std::string& ip, uint16_t port,
              ConnectivityResultCallback callback, uint8_t pingTimes, bool isPublic, const ProbeSettings& settings);

    // PingBase
    bool start() override;
    void stop() override;

private:
    void onConnect(const boost::system::error_code& ec);
    void sendRequest();
    void onRead(const std::vector<uint8_t>& buffer, const boost::system::error_code& ec, std::size_t n);
    void onConnectTimeout(const boost::system::error_code& ec);
    void onRecvTimeout(const boost::system::error_code& ec);
    std::shared_ptr<TcpConnectivityPing> self();

    std::unique_ptr<boost::asio::ip::tcp::socket> m_socket;
    bool m_isPublic = false;
};

} // namespace proxyPing
