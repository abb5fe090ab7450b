// Can a TCP connection to an address and port be opened within half a second, over the default
// route (its socket first offered to the owner, which may protect or refuse it) or over the mobile
// interface? One report per outcome through the owner's callback: success or failure on the
// connect, failure at 500 ms while it is still pending. Made with make_shared; every pending
// operation holds it. Runs on the thread of its io_context.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "ping/proxy/PingKinds.h"

namespace proxyPing {

class TcpPing : public std::enable_shared_from_this<TcpPing> {
public:
    static constexpr std::chrono::milliseconds kWait{500};
    // The interface a PING_TYPE_MOBILE_TCP socket is bound to.
    static std::string mobileInterface;

    // Opens the socket (an empty or refusing callback for PING_TYPE_TCP leaves none). A mobile
    // socket that cannot be bound is logged and reported failed at start.
    void init(boost::asio::io_context& io, const std::string& address, uint16_t port, int id, PINGTYPE type,
              PingCallback callback);
    bool start();
    void stop();
    // True once the ping has ended: reported, stopped, or refused its socket by the owner (which
    // reports nothing).
    bool ended() const { return !m_timer; }

private:
    void onConnect(const boost::system::error_code& error);

    std::unique_ptr<boost::asio::ip::tcp::socket> m_socket;
    std::unique_ptr<boost::asio::steady_timer> m_timer;
    PingReporter m_reporter{PING_TYPE_TCP};
    std::string m_address;
    uint16_t m_port = 0;
    bool m_unusable = false;
};

} // namespace proxyPing
