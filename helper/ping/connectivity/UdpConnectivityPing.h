// Checks whether one UDP port of a relay answers its probe protocol: sends a kind 4 probe datagram
// {"time":T,"ip":A}, waits 500 ms for the scrambled echo and tries again pingTimes times before it
// reports "recv msg timeout". One result document: {"ip","protocol":"udp","port","isSuccess"
// [,"errorMessage"]}. Runs on the detection's event loop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "ping/connectivity/PingBase.h"

namespace proxyPing {

class UdpConnectivityPing : public PingBase, public std::enable_shared_from_this<UdpConnectivityPing> {
public:
    void init(std::shared_ptr<boost::asio::io_context> io, const std::string& ip, uint16_t port,
              ConnectivityResultCallback callback, uint8_t pingTimes, const ProbeSettings& settings);

    // PingBase
    bool start() override;
    void stop() override;

private:
    void onRead(const std::shared_ptr<std::vector<uint8_t>>& buffer, const boost::system::error_code& ec,
                std::size_t n);
    void onRecvTimeout(const boost::system::error_code& ec);
    void armTimer();
    void reportResult(const std::string& error);

    std::shared_ptr<boost::asio::io_context> m_io;
    std::unique_ptr<boost::asio::ip::udp::socket> m_socket;
    std::unique_ptr<boost::asio::steady_timer> m_timer;
    ConnectivityResultCallback m_resultCallback;
    ProbeSettings m_settings;
    std::string m_ip;
    uint16_t m_remotePort = 0;
    uint32_t m_sendTime = 0;
    uint16_t m_sendLength = 0;
    bool m_isSuccess = false;
    uint32_t m_retries = 0;
};

} // namespace proxyPing
