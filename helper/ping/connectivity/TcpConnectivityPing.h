// Checks whether one destination answers over TCP. For a public destination a completed connect is
// the answer; for a relay's probe server the probe sends a kind 4 probe datagram on the connection
// and requires the echo of its time. Connect and reply get 500 ms each; the attempts (at most 20)
// are shared by reconnects and resends. One result document: {"ip","port","protocol":"tcp",
// "isSuccess"[,"errorMessage"]}. Runs on the detection's event loop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "ping/connectivity/PingBase.h"

namespace proxyPing {

class TcpConnectivityPing : public PingBase, public std::enable_shared_from_this<TcpConnectivityPing> {
public:
    void init(std::shared_ptr<boost::asio::io_context> io, const std::string& ip, uint16_t port,
              ConnectivityResultCallback callback, uint8_t pingTimes, bool isPublic, const ProbeSettings& settings);

    // PingBase
    bool start() override;
    void stop() override;

private:
    void onConnect(const boost::system::error_code& ec);
    void sendRequest();
    void onRead(const boost::system::error_code& ec, std::size_t n);
    void onConnectTimeout(const boost::system::error_code& ec);
    void onRecvTimeout(const boost::system::error_code& ec);
    void armTimer(void (TcpConnectivityPing::*handler)(const boost::system::error_code&));
    void reportResult(const std::string& error);

    std::shared_ptr<boost::asio::io_context> m_io;
    std::unique_ptr<boost::asio::ip::tcp::socket> m_socket;
    std::unique_ptr<boost::asio::steady_timer> m_timer;
    ConnectivityResultCallback m_resultCallback;
    ProbeSettings m_settings;
    std::string m_address;
    uint16_t m_port = 0;
    uint32_t m_sendTime = 0;
    uint16_t m_sendLength = 0;
    std::shared_ptr<std::vector<uint8_t>> m_readBuffer;
    bool m_isSuccess = false;
    uint32_t m_retries = 0;
    bool m_isPublic = false;
};

} // namespace proxyPing
