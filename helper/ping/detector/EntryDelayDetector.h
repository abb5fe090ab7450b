// The entry node measured with a plain UDP exchange beside the tunnel: once per interval the text
// "<stamp>:<node address>" goes to the node's ping port (9950) from a socket of our own, and the
// node echoes it. A reply that carries the last request's stamp and the node's address within the
// interval is one delay sample; an interval without one is a loss. The stamp changes with every
// request, so a late reply to an earlier request is never taken for the current one; the delay is
// measured on the monotonic clock. Raises no event. Held by shared pointer; engine thread only.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "ping/detector/DelayDetector.h"
#include "ping/pinger/DelayAccounting.h"

namespace kvproxy {

class EntryDelayDetector : public DelayDetector, public std::enable_shared_from_this<EntryDelayDetector> {
public:
    static constexpr uint16_t kPingPort = 9950;

    enum class Reply { Valid, Empty, NoColon, StampMismatch, AddressMismatch };
    // Checks a reply against the request's stamp and the node's address text.
    static Reply checkReply(std::string_view reply, int64_t stamp, const std::string& address);

    // DelayDetector
    // Parses `address` as dotted IPv4 and opens a socket connected to it and `port`; throws the
    // socket error (or the parse error) on failure.
    void init(const std::shared_ptr<boost::asio::io_context>& io, uint32_t intervalMs, const std::string& address,
              uint16_t port, const std::string& protocol) override;
    // The first request goes out at once.
    void start() override;
    void stop() override;
    bool isRunning() const override { return m_socket && m_socket->is_open(); }
    void setEventCallback(EventCallback) override {}
    std::string getDestination() const override { return m_endpoint.address().to_string(); }
    std::string getArea() const override { return m_area; }
    std::string getStatistics() const override;

    void setIndex(uint32_t index) { m_index = index; }
    void setArea(std::string area) { m_area = std::move(area); }
    void setFrom(std::string from) { m_from = std::move(from); }
    const DelayAccounting& accounting() const { return m_accounting; }

protected:
    // Hands one request to the connected socket; the bytes it took. Throws what the send throws.
    virtual size_t sendRequest(const std::string& request);

private:
    void sendPing();
    void receive();
    void onReply(const boost::system::error_code& error, size_t bytes);
    void onTimer(const boost::system::error_code& error);

    std::unique_ptr<boost::asio::ip::udp::socket> m_socket;
    std::unique_ptr<boost::asio::steady_timer> m_timer;
    boost::asio::ip::udp::endpoint m_endpoint{boost::asio::ip::address_v4::any(), 0};
    uint32_t m_interval = 0;
    int64_t m_stamp = 0;
    size_t m_requestLength = 0;
    std::chrono::steady_clock::time_point m_sendTime;
    bool m_replied = false;
    bool m_receiving = false;
    std::array<char, 128> m_replyBuffer{};
    DelayAccounting m_accounting;
    std::string m_area = "tunnel";
    std::string m_from;
    uint32_t m_index = 0;
};

} // namespace kvproxy
