// The ICMP echo pinger of the delay detectors: one echo request carrying the engine's probe
// marker every interval, the interval being also the reply window; a matching echo reply (same
// identifier and sequence) gives the delay, at least 1 ms. The destination is a name or an
// address literal, resolved once at start. Its socket is the ICMP socket of
// platform::openIcmpSocket; a pinger without one sends nothing and reports not running.
// Held by shared pointer (every pending operation holds it); engine thread only.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/icmp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "ping/pinger/Pinger.h"

namespace kvproxy {

class IcmpPinger : public Pinger, public std::enable_shared_from_this<IcmpPinger> {
public:
    // Throws std::runtime_error "assign icmp socket handle failed" when the socket opened but
    // could not be taken over.
    IcmpPinger(const std::shared_ptr<boost::asio::io_context>& io, std::string host, uint32_t intervalMs,
               bool sendOnly = false);
    ~IcmpPinger() override;

    // Pinger
    void start(ResultHandler handler) override;
    void stop() override;
    bool isRunning() const override;
    std::string getProtocol() const override { return "icmp"; }
    std::string getAddress() const override;
    uint16_t getPort() const override { return 0; }
    uint32_t getInterval() const override { return m_interval; }
    bool isSendOnly() const override { return m_sendOnly; }
    PingSummary getSummary() const override { return m_accounting.summary(); }
    const std::deque<uint32_t>& getDelays() const override { return m_accounting.delays(); }

private:
    void onResolved(const boost::asio::ip::icmp::endpoint& destination);
    void send();
    void armTimer();
    void onTimeout(const boost::system::error_code& error);
    void receive();
    void onReceive(const boost::system::error_code& error, size_t bytes);
    void report(int32_t result);

    std::string m_host;
    boost::asio::ip::icmp::resolver m_resolver;
    std::unique_ptr<boost::asio::ip::icmp::socket> m_socket;
    bool m_ipHeader = false;
    boost::asio::ip::icmp::endpoint m_endpoint;
    uint32_t m_interval;
    bool m_sendOnly;
    ResultHandler m_callback;
    boost::asio::steady_timer m_timer;
    uint16_t m_identifier = 0;
    uint16_t m_sequence = 0;
    std::chrono::steady_clock::time_point m_sendTime;
    std::array<uint8_t, 100> m_replyBuffer{};
    bool m_replied = false;
    DelayAccounting m_accounting;
};

} // namespace kvproxy
