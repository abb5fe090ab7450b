// Receiver of divert RPC datagrams: another program on this machine names an IPv4 address that is
// to bypass the relay; the route manager that started the receiver maps it to "local" and the
// address is handed to the route adapter as a black route. One receiver per process, on the
// engine thread; it never answers.
//
// Datagram: u32 message type in this machine's byte order (5 = black route), then the IPv4
// address in network byte order; anything behind it is ignored.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "common/BufferAllocatedType.h"
#include "common/Singleton.h"
#include "netconf/RouteAdapter.h"

namespace kvproxy {

class RpcDivertManager {
public:
    using Callback = std::function<void(uint32_t hostOrderAddress, const std::string& action)>;
    static constexpr uint32_t kBlackRoute = 5;

    // Where the receiver listens: the divert configuration's "divertRpc" address and port.
    struct Endpoint {
        std::string address;
        uint32_t port = 0;
    };

    // Opens the socket on `endpoint` and starts receiving; does nothing without an address, with
    // a port outside 1..65535, or while already running (the first callback stays).
    void initial(const std::shared_ptr<boost::asio::io_context>& loop, const Endpoint& endpoint, Callback callback);
    // Closes the socket and forgets the loop, the route adapter and the callback.
    void stop();

    bool running() const { return m_running.load(); }

private:
    using Socket = boost::asio::ip::udp::socket;

    // Throws boost::system::system_error when the socket cannot be made or bound.
    void openSocket();
    void startReceive();
    void onReceive(const std::shared_ptr<Socket>& socket, const BufferPtr& buffer,
                   const std::shared_ptr<boost::asio::ip::udp::endpoint>& sender,
                   const boost::system::error_code& error, size_t length);
    void handleMessage(const BufferPtr& buffer);

    std::shared_ptr<boost::asio::io_context> m_loop;
    std::shared_ptr<Socket> m_divertRpcSocket;
    Callback m_callback;
    std::shared_ptr<RouteAdapter> m_routeAdapter;
    std::atomic<bool> m_running{false};
    std::string m_address;
    uint16_t m_port = 0;
};

} // namespace kvproxy
