// Checks whether one UDP port of a relay answers its probe protocol: sends a kind 4 probe datagram
// {"time":T,"ip":A}, waits 500 ms for the scrambled echo and tries again pingTimes times before it
// reports "recv msg timeout". One result document: {"ip","protocol":"udp","port","isSuccess"
// [,"errorMessage"]}.
#pragma once

#include <memory>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "ping/connectivity/ConnectivityProbe.h"

namespace proxyPing {

class UdpConnectivityPing final : public ConnectivityProbe {
public:
    UdpConnectivityPing() : ConnectivityProbe("udp") {}

    void init(std::shared_ptr<boost::asio::io_context> io, const std::string& ip, uint16_t port,
              ConnectivityResultCallback callback, uint8_t pingTimes, const ProbeSettings& settings);

    // PingBase
    bool start() override;
    void stop() override;

private:
    void onRecvTimeout(const boost::system::error_code& ec);

    std::unique_ptr<boost::asio::ip::udp::socket> m_socket;
};

} // namespace proxyPing
