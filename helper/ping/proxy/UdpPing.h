// Does anything come back from a UDP address and port? Sends the two bytes "KV" on a connected
// socket and reports success for the first datagram read, failure when the connect or the read
// fails; no time-out of its own (its owner gives up). Made with make_shared; every pending
// operation holds it. Runs on the thread of its io_context.
#pragma once

#include <array>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "ping/proxy/PingKinds.h"

namespace proxyPing {

class UdpPing : public std::enable_shared_from_this<UdpPing> {
public:
    void init(boost::asio::io_context& io, const std::string& address, uint16_t port, int id, PINGTYPE type,
              PingCallback callback);
    bool start();
    void stop();

private:
    void onConnect(const boost::system::error_code& error);
    void onRead(const boost::system::error_code& error);

    std::unique_ptr<boost::asio::ip::udp::socket> m_socket;
    PingReporter m_reporter{PING_TYPE_UDP};
    std::string m_address;
    uint16_t m_port = 0;
    std::array<uint8_t, 1500> m_buffer{};
};

} // namespace proxyPing
