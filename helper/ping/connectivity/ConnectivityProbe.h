// What the TCP and UDP connectivity probes share: the target, the attempts left, the one timer,
// the last request's time and length, and the delivery of the one result document. Each probe is
// made with std::make_shared of its own class and runs on its detection's event loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "ping/connectivity/PingBase.h"

namespace proxyPing {

class ConnectivityProbe : public PingBase, public std::enable_shared_from_this<ConnectivityProbe> {
protected:
    static constexpr std::chrono::milliseconds kWait{500};

    explicit ConnectivityProbe(const char* protocol) : m_protocol(protocol) {}

    void initProbe(std::shared_ptr<boost::asio::io_context> io, const std::string& ip, uint16_t port,
                   ConnectivityResultCallback callback, uint32_t retries, const ProbeSettings& settings);
    // A new request: its time and length are kept to check the reply. Returns the datagram.
    std::vector<uint8_t> nextRequest();
    // Checks a reply and reports the result it stands for.
    void onReply(const uint8_t* reply, std::size_t size);
    // Hands the one result document on; later calls deliver nothing.
    void reportResult(const std::string& error);
    // Sets the timer kWait ahead; `handler`, a member of the probe, runs when it expires.
    template <typename Probe> void armTimer(void (Probe::*handler)(const boost::system::error_code&))
    {
        if (!m_timer) {
            return;
        }
        m_timer->expires_after(kWait);
        m_timer->async_wait([self = std::static_pointer_cast<Probe>(shared_from_this()),
                             handler](const boost::system::error_code& ec) { ((*self).*handler)(ec); });
    }
    // After the probe's socket is gone: the timer, then the event loop.
    void releaseLoop();

    const char* m_protocol;
    std::shared_ptr<boost::asio::io_context> m_io;
    std::unique_ptr<boost::asio::steady_timer> m_timer;
    ConnectivityResultCallback m_resultCallback;
    ProbeSettings m_settings;
    // The configured local address, read at set-up on the engine thread (where the configuration
    // is written); the attempts run on the detection's thread. Empty: no bind.
    std::string m_localAddress;
    std::string m_ip;
    uint16_t m_port = 0;
    uint32_t m_sendTime = 0;
    uint16_t m_sendLength = 0;
    bool m_isSuccess = false;
    uint32_t m_retries = 0;
};

} // namespace proxyPing
