// One pooled connection of the multiplexed UDP tunnel: a connected UDP socket to one relay server,
// shared by every multiplexed client of the same connect id and server address. It negotiates
// (the pool sends the control packet; the relay's acceptance makes it ready), keeps itself alive
// with keep-alives that also measure its round trip, hands each received client packet to the
// client its tunnel id names, sends the clients' packets and gives itself up when a send fails.
// Its receive loop belongs to the service (UdpTunnel::startReceive). Made with std::make_shared;
// everything runs on the tunnel thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "common/BufferAllocatedType.h"
#include "common/PbOptionInfo.h"

namespace kvproxy {

class AsioTimer;
class UdpTunnel;

class UdpTunnelConnection : public std::enable_shared_from_this<UdpTunnelConnection> {
public:
    enum State : uint8_t { kNegotiating = 0, kReady = 1, kDisabled = 2, kClosed = 3 };
    using Socket = boost::asio::ip::udp::socket;

    // Ticks (1/1024 s) between two keep-alive checks, and the silence after which a ready
    // connection counts as idle.
    static constexpr uint32_t kKeepAliveTicks = 204;
    static constexpr uint32_t kIdleMs = 30001;

    // The milliseconds clock of every connection: keep-alive stamps, round trips, the keep-alive
    // throttle and the silence before idle. The wall clock unless replaced (nullptr restores it);
    // replaced only while no connection runs (tests that must not wait out the rules' seconds).
    using Clock = uint32_t (*)();
    static void setClock(Clock clock);
    static uint32_t nowMs();

    UdpTunnelConnection();
    ~UdpTunnelConnection();

    // Takes the connected socket; always true. Throws the socket library's error when the
    // socket's endpoints cannot be read.
    bool open(uint16_t mtu, const std::string& connectId, const PbOptionInfo& options, const std::string& serverAddress,
              uint32_t serverPort, std::shared_ptr<Socket> socket, std::shared_ptr<boost::asio::io_context> io);
    void stop() { close(); }
    // One received datagram; false ends the receive loop (a closed connection).
    bool readMessageCallBack(const BufferPtr& buffer);
    // Sends one client packet; false when it could not.
    bool sendMsg(const BufferPtr& buffer);
    bool sendRawUdpMsg(const BufferPtr& buffer);
    uint32_t getConnectionId() const { return m_connectionId; }
    int32_t tunnelType() const { return 0; }
    std::string toString() const;
    // Logs a text about this connection (info level); the first argument is not used.
    void printContent(int32_t, const std::string& text) const;
    void keepAlive(bool force);
    void disable() { m_state.store(kDisabled); }
    void onActivity();
    void close();
    // Resends the negotiation request, at most three times; true when this call resent it.
    bool retryNegotiation();
    uint32_t age() const;
    bool isIdle() const;
    // Gives up a ready connection: disabled, removed from its pool and closed.
    void suicide();
    double rtt() const { return m_rtt; }
    int32_t lostKeepAlives() const { return m_keepAlivesSent - m_keepAliveEchoes; }
    void resetKeepAliveCounters() { m_keepAlivesSent = m_keepAliveEchoes = 0; }
    uint32_t sinceLastReceive() const;
    void onKeepAliveEcho(uint32_t sendTime);

    uint8_t state() const { return m_state.load(); }
    const std::string& remoteAddress() const { return m_remoteAddress; }
    uint32_t remotePort() const { return m_remotePort; }
    std::shared_ptr<Socket> getSocket() const { return m_socket; }

private:
    bool send(const BufferPtr& buffer, const char* failure, bool withText);

    std::atomic<uint8_t> m_state{kNegotiating};
    std::string m_remoteAddress;
    int32_t m_negotiationRetries = 0;
    std::shared_ptr<boost::asio::io_context> m_ioContext;
    uint32_t m_remotePort = 0;
    PbOptionInfo m_options;
    std::shared_ptr<AsioTimer> m_keepAliveTimer;
    uint32_t m_rtt = 99999;
    uint32_t m_lastReceive = 0;
    uint32_t m_createdAt = 0;
    uint32_t m_lastKeepAlive = 0;
    int32_t m_keepAlivesSent = 0;
    std::string m_connectId;
    int32_t m_keepAliveEchoes = 0;
    uint16_t m_mtu = 0;
    uint32_t m_connectionId = 0;
    int64_t m_boundClients = 0;
    std::string m_localAddress;
    uint16_t m_localPort = 0;
    std::shared_ptr<Socket> m_socket;
};

} // namespace kvproxy
