// Does an address answer one ICMP echo within half a second? One echo request with a 32-letter
// body from the ICMP socket of platform::openIcmpSocket; the result document is {"ip","delay",
// "protocol":"icmp"}, the delay in milliseconds or -1. Delivered once. Made with make_shared by the
// connectivity detection, which runs it on its own loop.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/icmp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "ping/connectivity/PingBase.h"

namespace proxyPing {

class IcmpPing final : public PingBase, public std::enable_shared_from_this<IcmpPing> {
public:
    static constexpr std::chrono::milliseconds kWait{500};

    // A socket that cannot be opened reports -1 at start.
    void init(std::shared_ptr<boost::asio::io_context> io, const std::string& ip, ConnectivityResultCallback callback);

    // PingBase
    bool start() override;
    void stop() override;

    // {"ip","delay","protocol":"icmp"}, compact.
    static std::string result(const std::string& ip, int64_t delay);

private:
    void onReceive(const boost::system::error_code& error, size_t bytes);
    void report(int64_t delay);

    std::shared_ptr<boost::asio::io_context> m_io;
    std::unique_ptr<boost::asio::ip::icmp::socket> m_socket;
    std::unique_ptr<boost::asio::steady_timer> m_timer;
    bool m_ipHeader = false;
    std::string m_address;
    ConnectivityResultCallback m_resultCallback;
    uint16_t m_identifier = 0;
    uint16_t m_sequence = 0;
    std::chrono::steady_clock::time_point m_startTime;
    std::array<uint8_t, 100> m_reply{};
    bool m_reported = false;
};

} // namespace proxyPing
