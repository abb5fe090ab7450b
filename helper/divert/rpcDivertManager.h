// Receiver of divert RPC datagrams: another program on this machine names an IPv4 address that is
// to bypass the relay; the route manager that started the receiver maps it to "local" and the
// address is handed to the route adapter as a black route. One receiver per process, on the
// engine thread; it never answers.
//
// The divert document's "divertRpc" endpoint switches the receiver on; it listens on the engine's
// divert RPC socket, a Unix datagram socket that only root and the helper's group may send to
// (every sender checked by its kernel credentials): a datagram from anyone else would move a game
// server's traffic out of the tunnel.
//
// Datagram: u32 message type in this machine's byte order (5 = black route), then the IPv4
// address in network byte order; anything behind it is ignored.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "common/CheckedDatagramSocket.h"
#include "common/Singleton.h"
#include "netconf/RouteAdapter.h"

namespace kvproxy {

class RpcDivertManager {
public:
    using Callback = std::function<void(uint32_t hostOrderAddress, const std::string& action)>;
    static constexpr uint32_t kBlackRoute = 5;

    // The divert configuration's "divertRpc" address and port: a loopback IPv4 address and a port
    // of 1..65535 switch the receiver on.
    struct Endpoint {
        std::string address;
        uint32_t port = 0;
    };

    // Where the receiver listens and which group besides root may send to it; the engine client
    // sets them from its options at each start. An empty path: the receiver never opens.
    void setSocket(std::string path, std::string group);

    // Opens the socket and starts receiving; does nothing without an address, with a port outside
    // 1..65535, or while already running (the first callback stays).
    void initial(const std::shared_ptr<boost::asio::io_context>& loop, const Endpoint& endpoint, Callback callback);
    // Closes the socket and forgets the loop, the route adapter and the callback.
    void stop();

    bool running() const { return m_running.load(); }

    // The divert RPC datagram: the address (host byte order) of a black-route message, or none
    // with `reason`. Pure.
    static std::optional<uint32_t> parseMessage(const uint8_t* data, size_t size, std::string& reason);

private:
    void onDatagram(const uint8_t* data, size_t size);

    std::shared_ptr<boost::asio::io_context> m_loop;
    std::shared_ptr<CheckedDatagramSocket> m_divertRpcSocket;
    Callback m_callback;
    std::shared_ptr<RouteAdapter> m_routeAdapter;
    std::atomic<bool> m_running{false};
    std::string m_socketPath;
    std::string m_group;
};

} // namespace kvproxy
