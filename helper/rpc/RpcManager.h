// The packet processor of the hand-over mode (control mode 2). It captures nothing itself: a
// local component hands flows over on the "rpc" endpoint (a TCP listener and a UDP socket on the
// same address and port), and the manager turns each into an engine flow session. TCP
// connections open with the 16-byte hand-over header, or were announced by a TCP bind request
// datagram; datagrams are one flow per sender address and port (UDP, or ICMP for kind 1 with action 4).
// Every flow is decided per game: the game's divert policy, or its dispatcher when its divert
// rules ask for one, the protocol rulers, and the local services (HTTP filter, CDN optimizer).
// A once-a-second tick advances the session clock and retires idle sessions and flows. Only
// peers the helper trusts (root, the helper's group, the recorded users) may hand flows over:
// every connection is checked, and the UDP socket opens only behind its sender gate, which lets
// no other user's datagram reach it, and takes no datagram while that gate's filter is found gone.
// Held by shared pointer; engine thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "client/DataProcessDelegator.h"
#include "client/LocalPeerTrust.h"
#include "client/TrustedAcceptor.h"
#include "divert/GameFilters.h"
#include "rpc/RpcDatagramFlow.h"
#include "session/QuestionWait.h"
#include "session/SessionSweep.h"

namespace dispatcher {
class DefaultDispatcher;
}

namespace kvproxy {

class AsioTimer;
class CdnOptimizerDiverter;
class FlowSession;
class HttpFilterDiverter;
class PacketFilter;
class RpcTcp;

class RpcManager : public DataProcessDelegator,
                   public RpcDatagramHost,
                   public std::enable_shared_from_this<RpcManager> {
public:
    using EndPoint = std::shared_ptr<EndPointAdapter>;
    using PeerCheck = LocalPeerCheck;

    static constexpr uint32_t kTickTicks = 1024;
    static constexpr int kListenBacklog = 128;
    // Host names learnt from DNS answers are reused this many seconds of session clock.
    static constexpr uint64_t kResolvedHostTtl = 300;

    RpcManager(std::shared_ptr<boost::asio::io_context> io, uint32_t gameId);
    ~RpcManager() override;
    RpcManager(const RpcManager&) = delete;
    RpcManager& operator=(const RpcManager&) = delete;

    // Who may hand flows over: the check of each TCP peer (without one every peer is refused) and
    // the guard of the UDP socket (without one the socket does not open).
    void setPeerCheck(PeerCheck check) { m_peerCheck = std::move(check); }
    void setDatagramGuard(DatagramGuard guard) { m_datagramGuard = std::move(guard); }

    // DataProcessDelegator
    // Opens the TCP listener and the UDP socket on the configured rpc address and port and starts
    // the tick; posts tun message 6 when up, 9 (logged) when a step failed.
    void initial() override;
    void deinitial() override;
    void recvFromTun(BufferPtr& buffer) override;
    bool setDivertFilter(const std::string& divertText) override;
    bool addGameDivert(const std::string& divertText) override;
    bool removeGameDivert(const std::string& divertText) override;
    void setDivertOption(const std::string& operationsText) override;
    void closeSessions(const std::string& divertType) override;
    void initCdnOptimizer() override;
    void steamSaleOff() override {}
    void switchBasicFlow(bool useMobileLink) override;
    std::string checkDataHost(const uint8_t*, uint32_t) override { return std::string(); }
    void changeNetwork() override {}

    uint32_t getCn2DownloadBytes() const;
    // The real destination of a flow diverted to the HTTP filter's service, by the local port of
    // the engine's connection to the service; empty when unknown.
    EndPoint getRemoteEndPoint(uint32_t localPort) const;
    void updateLocalPort(uint16_t localPort, bool remove, const EndPoint& realDestination);

    // RpcDatagramHost
    std::string filterDnsRequest(const uint8_t* bytes, uint32_t length, uint16_t port, uint32_t& gameId) override;
    std::string matchOutTag(const EndPoint& source, const EndPoint& destination, uint32_t& gameId,
                            uint8_t isGame) override;
    Transports createUdpSessionCallback(const BufferPtr& datagram, const boost::asio::ip::udp::endpoint& destination,
                                        uint32_t gameId, uint8_t isGame) override;
    Transports createIcmpSessionCallback(const BufferPtr& datagram, const boost::asio::ip::udp::endpoint& destination,
                                         uint32_t gameId, uint8_t isGame) override;
    LogRateLimit& failureLines() override { return m_failureLines; }

    // One tick, public for tests: the session clock advances, expired sessions and idle flows go,
    // and a flow whose host's answer did not come in time goes on without it.
    void tick();

    // Introspection for tests.
    uint16_t tcpPort() const;
    uint16_t udpPort() const;
    size_t tcpSessionCount() const { return m_tcpSessions.size(); }
    size_t udpSessionCount() const { return m_udpSessions.size(); }
    size_t pendingTcpCount() const { return m_pendingTcp.size(); }
    size_t datagramFlowCount() const { return m_datagramFlows.size(); }
    std::shared_ptr<PacketFilter> filter(uint32_t gameId) const;

private:
    struct ResolvedHost {
        uint32_t address; // host byte order
        uint64_t expires; // session clock
    };

    // Endpoints and loops (RpcManager.cpp).
    void openEndpoints();
    // A trusted connection: announced by a bind request, or opening with its header.
    void onConnection(const std::shared_ptr<boost::asio::ip::tcp::socket>& socket,
                      const boost::asio::ip::tcp::endpoint& peer);
    void startReceive();
    void onReceive(const BufferPtr& buffer, const std::shared_ptr<boost::asio::ip::udp::endpoint>& sender,
                   const boost::system::error_code& error, size_t bytes);
    void onTcpBind(const BufferPtr& buffer, const boost::asio::ip::udp::endpoint& sender);
    bool tcpSetup(const boost::asio::ip::tcp::endpoint& destination, uint16_t sourcePort, uint32_t gameId,
                  uint8_t isGame);
    void releaseSessions(SessionTable& table, SessionSweep& sweep, const char* line, bool countCn2);

    // Divert tables and verdicts (RpcManagerDivert.cpp).
    std::shared_ptr<PacketFilter> filterOf(uint32_t& gameId) const;
    std::shared_ptr<dispatcher::DefaultDispatcher> dispatcherOf(uint32_t gameId) const;
    bool dispatchFlag(uint32_t gameId) const;
    void applyDivertDocument(uint32_t gameId, const std::string& divertText, bool merge);
    std::string lookUpDomainAction(const std::string& host, uint32_t gameId);
    void onDnsResponse(const uint8_t* bytes, size_t length);

    // Dispatch (RpcManagerDispatch.cpp).
    void createTcpSessionCallback(const EndPoint& destination, const std::string& host, const std::string& protocol,
                                  const std::shared_ptr<RpcTcp>& transport);
    bool tcpDispatch(const EndPoint& destination, const std::shared_ptr<RpcTcp>& transport, const std::string& protocol,
                     std::string host);
    Transports udpDispatch(const EndPoint& source, const EndPoint& destination, const BufferPtr& payload);
    Transports icmpDispatch(const EndPoint& source, const EndPoint& destination, const BufferPtr& payload);
    void resolveThroughTunnel(const EndPoint& destination, const std::string& host, const std::string& protocol,
                              const std::shared_ptr<RpcTcp>& transport, const std::string& action);
    void onTunnelAnswer(const EndPoint& destination, const std::string& host, const std::string& protocol,
                        const std::shared_ptr<RpcTcp>& transport, const BufferPtr& answer);
    // The session of a TCP flow (a refused one closes its transport).
    bool createTcpSession(const EndPoint& destination, const std::shared_ptr<RpcTcp>& transport,
                          const EndPoint& realDestination);
    Transports createUdpSession(const EndPoint& destination, const EndPoint& source);
    // The output the hub gives the flow's destination (a copy of each record goes); none without
    // a hub.
    std::shared_ptr<OutputTransportBase> outputFor(const EndPoint& destination, EndPointAdapter source);
    Transports createIcmpSession(const EndPoint& destination, const EndPoint& source);

    std::shared_ptr<boost::asio::io_context> m_ioContext;
    uint32_t m_gameId;
    PeerCheck m_peerCheck;
    DatagramGuard m_datagramGuard;
    std::shared_ptr<TrustedAcceptor> m_acceptor;
    std::shared_ptr<boost::asio::ip::udp::socket> m_udpSocket;
    std::unique_ptr<DatagramSenderGate> m_senderGate;
    bool m_takesDatagrams = true; // the sender filter stands (tickSenderGate)
    std::shared_ptr<AsioTimer> m_tickTimer;
    bool m_stopped = false;

    SessionTable m_tcpSessions;
    SessionTable m_udpSessions;
    SessionSweep m_tcpSweep;
    SessionSweep m_udpSweep;
    // TCP flows whose host is being resolved through the tunnel.
    QuestionWaits m_questionWaits;
    uint32_t m_nextUnhandledKey = kUnhandledSessionKeyBase;
    // Transports waiting for their flow to be set up, by sender key (source port << 16 | 6).
    std::map<uint32_t, std::shared_ptr<RpcTcp>> m_pendingTcp;
    // One flow per datagram sender, by the sender's whole address (address and port).
    std::map<boost::asio::ip::udp::endpoint, std::shared_ptr<RpcProxyBase>> m_datagramFlows;

    GameFilters m_filters;
    std::map<uint32_t, std::shared_ptr<dispatcher::DefaultDispatcher>> m_dispatchers;
    std::map<uint32_t, bool> m_dispatchFlags;
    std::unordered_map<uint16_t, EndPoint> m_localPorts;
    std::unordered_map<std::string, ResolvedHost> m_resolvedHosts;
    uint32_t m_cn2DownloadBytes = 0;
    std::shared_ptr<HttpFilterDiverter> m_httpFilterDiverter;
    std::shared_ptr<CdnOptimizerDiverter> m_cdnOptimizer;
    LogRateLimit m_failureLines;
};

} // namespace kvproxy
