// One multiplexed user of the UDP tunnel: a multi-link link whose datagrams travel over the pooled
// connections of its connect id to its relay server, told apart there by a 16-bit tunnel id.
// Called on the engine thread; its receive callback runs on the tunnel thread (the owner posts
// what it gets to its own thread). Made with std::make_shared.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/ip/udp.hpp>

#include "common/BufferAllocatedType.h"

namespace kvproxy {

class UdpTunnelClient : public std::enable_shared_from_this<UdpTunnelClient> {
public:
    using Callback = std::function<void(const BufferPtr&)>;

    UdpTunnelClient(std::string connectId, std::string serverAddress, uint16_t serverPort,
                    std::shared_ptr<boost::asio::ip::udp::socket> socket, Callback callback);

    void allocateTunnelId();
    // Unregisters the client; nothing more reaches its callback.
    void freeTunnelId();
    // The payload's size, or 0 when no packet could be made.
    int32_t sendMsg(const BufferPtr& buffer);
    int32_t sendConnectMsg(const BufferPtr& buffer);
    // Tunnel thread: a packet for this client.
    void deliver(const BufferPtr& packet);

    uint16_t tunnelId() const { return m_tunnelId.load(); }
    const std::string& connectId() const { return m_connectId; }
    const std::string& serverAddress() const { return m_serverAddress; }

private:
    bool send(const BufferPtr& buffer);

    // Set once at construction and never changed: the tunnel thread calls it while the engine
    // thread may free the client, which only raises m_freed.
    const Callback m_callback;
    std::atomic<bool> m_freed{false};
    std::atomic<uint16_t> m_tunnelId{0};
    std::shared_ptr<boost::asio::ip::udp::socket> m_socket;
    std::string m_serverAddress;
    uint32_t m_serverPort;
    std::string m_connectId;
    uint32_t m_connectMsgCount = 0;
};

} // namespace kvproxy
