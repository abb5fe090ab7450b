// The pools of the multiplexed UDP tunnel: per connect id a negotiation record that opens the
// first connections at once and ramps up to the target amount, and per connect id and relay
// server address a pool of pooled connections with the choice of the best one for a packet.
// Everything runs on the tunnel thread.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "common/BufferAllocatedType.h"
#include "common/PbOptionInfo.h"

namespace kvproxy {

class AsioTimer;
class UdpTunnel;
class UdpTunnelConnection;

using ConnectionList = std::list<std::shared_ptr<UdpTunnelConnection>>;

// One connect id's negotiation: 3 connections at once, then one per ramp period up to the amount
// (all at once when the option asks for it with field 26 or 27).
class TunnelControlSession : public std::enable_shared_from_this<TunnelControlSession> {
public:
    // Ticks (1/1024 s) between two connections of the ramp.
    static constexpr uint32_t kRampTicks = 1330;

    TunnelControlSession(std::string connectId, std::shared_ptr<boost::asio::io_context> io)
        : m_connectId(std::move(connectId)), m_ioContext(std::move(io))
    {
    }
    ~TunnelControlSession();

    void createConnection(uint16_t mtu, int32_t amount, const PbOptionInfo& option, const std::string& serverAddress,
                          uint32_t serverPort);
    void stop();
    int32_t created() const { return m_created; }

private:
    std::string m_connectId;
    std::shared_ptr<AsioTimer> m_rampTimer;
    std::shared_ptr<boost::asio::io_context> m_ioContext;
    int32_t m_created = 0;
    int32_t m_amount = 0;
};

// The pooled connections of one connect id to one relay server.
class TunnelConnections : public std::enable_shared_from_this<TunnelConnections> {
public:
    TunnelConnections(int32_t amount, uint16_t mtu, std::string connectId, std::weak_ptr<UdpTunnel> tunnel,
                      const PbOptionInfo& options, std::string serverAddress, uint32_t serverPort);

    // Asks for one more connection (opened by a task on the tunnel's loop).
    void createConnection();
    // The ready connection with the fastest round trip, kept until another one heard from within
    // 10 s is faster by more than 2 ms.
    std::shared_ptr<UdpTunnelConnection> getBestConnection(const std::string& address) const;
    void fillConnections();
    void removeIdleConnections();
    bool removeConnection(uint32_t connectionId);
    void closeAll();
    uint32_t created() const { return m_created; }
    size_t readyCount() const;
    const std::vector<std::shared_ptr<UdpTunnelConnection>>& connections() const { return m_connections; }

private:
    void openConnection(const std::shared_ptr<boost::asio::io_context>& io);

    PbOptionInfo m_options;
    std::string m_serverAddress;
    uint32_t m_serverPort;
    std::string m_connectId;
    std::weak_ptr<UdpTunnel> m_tunnel;
    uint16_t m_mtu;
    std::vector<std::shared_ptr<UdpTunnelConnection>> m_connections;
    int32_t m_amount;
    uint32_t m_created = 0;
    BufferPtr m_controlPacket;
};

// The pools of one connect id, by relay server address.
class TunnelAreas {
public:
    std::map<std::string, std::shared_ptr<TunnelConnections>> m_pools;

    ConnectionList getConnections(const std::string& address) const;
    void fillConnections();
    void removeIdleConnections();
    void closeAll();
};

} // namespace kvproxy
