// The user-space TCP/IP gateway: the packet processor of the tun-device modes. It owns the
// stack's one interface "ho0" (accepting every destination), feeds it every IP packet the tun
// input reads, hands every packet the stack emits back to the input through the message hub, and
// turns each TCP connection, UDP flow and ICMP exchange into an engine session whose output the
// hub provides, after the divert policy (packet filter) or the flow dispatcher decided where it
// goes. Its timers drive the stack and sweep expired sessions. Held by shared pointer; engine
// thread only, except dnsRequestDispatch, dnsResponseDispatch and setDivertFilter, which lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "client/DataProcessDelegator.h"
#include "common/ClientConfigure.h"
#include "divert/packetFilter.h"
#include "lwip/StackTcp.h"
#include "lwip/netif.h"
#include "lwip/raw.h"
#include "lwip/udp.h"
#include "rpc/FlowDispatch.h"
#include "session/QuestionWait.h"
#include "session/SessionSweep.h"

namespace dispatcher {
class DefaultDispatcher;
class Dispatcher;
struct OutboundContext;
} // namespace dispatcher

namespace kvproxy {

class AsioTimer;
class CdnOptimizerDiverter;
class FlowSession;
class HttpFilterDiverter;
class RedirectManager;
class LwipIcmp;
class LwipTcp;
class LwipUdp;
class OutputTransportBase;

class LwipManager : public LwipManagerBase, public std::enable_shared_from_this<LwipManager> {
public:
    using EndPoint = std::shared_ptr<EndPointAdapter>;

    // Periods in ticks of 1/1024 s.
    static constexpr uint32_t kStackTimerTicks = 255;
    static constexpr uint32_t kHousekeepingTicks = 1024;
    static constexpr uint32_t kDeviceIdleTicks = 61440;
    // The sweep examines at least this many sessions a cycle, and enough to pass the whole table
    // within kSweepPassCycles cycles however large it grows.
    static constexpr uint32_t kSweepMinBudget = SessionSweep::kMinBudget;
    static constexpr uint32_t kSweepPassCycles = SessionSweep::kPassCycles;
    // A share device silent this long (nanoseconds) is gone.
    static constexpr int64_t kShareDeviceIdleNs = 600'000'000'000;
    // Addresses a domain was resolved to are reused this many housekeeping cycles.
    static constexpr uint64_t kHostAddressTtl = 300;
    // The virtual gateway address the tun device routes to.
    static constexpr uint32_t kVirtualGateway = 0x0A0A0A01; // 10.10.10.1
    // Device types by DNS name (first match wins); the configuration's table unless set.
    using DeviceTypeRule = ShareDeviceType;

    LwipManager(std::shared_ptr<boost::asio::io_context> io, uint32_t gameId);
    ~LwipManager() override;
    LwipManager(const LwipManager&) = delete;
    LwipManager& operator=(const LwipManager&) = delete;

    // DataProcessDelegator
    void initial() override;
    void deinitial() override;
    void recvFromTun(BufferPtr& buffer) override;
    bool setDivertFilter(const std::string& divertText) override;
    bool addGameDivert(const std::string&) override { return true; }
    bool removeGameDivert(const std::string&) override { return true; }
    void setDivertOption(const std::string& operationsText) override;
    void closeSessions(const std::string& operationsText) override;
    void initCdnOptimizer() override;
    void steamSaleOff() override {}
    void switchBasicFlow(bool on) override;
    std::string checkDataHost(const uint8_t* packet, uint32_t length) override;
    void changeNetwork() override;

    // LwipManagerBase
    void setMacShareMode(bool on) override { m_isShareMode = on; }
    void setTcpChecksumByDevice(bool on) override { m_tcpChecksumByDevice = on; }
    // Both take a const std::string* domain (null: empty).
    std::string dnsRequestDispatch(void* domain) override;
    std::string dnsResponseDispatch(void* domain) override;

    // The named DNS requests and the gateway's own operations.
    std::string dnsRequestDispatch(const std::string& domain, const BufferPtr& buffer);
    std::string dnsResponseDispatch(const std::string& domain);
    std::string checkDnsData(const uint8_t* bytes, uint32_t length);
    std::string matchOutTag(const EndPoint& source, const EndPoint& destination);
    uint32_t getCn2DownloadBytes() const;
    EndPoint getRemoteEndPoint(uint32_t localPort) const;
    void updateLocalPort(uint16_t localPort, bool remove, const EndPoint& remote);
    void addResolvedIps(const std::string& domain, const std::vector<uint32_t>& addresses, const std::string& action);
    bool setDomainCallbacks(const PacketFilter::DnsRouteCallback& dnsRoute,
                            const PacketFilter::DomainActionCallback& domainAction);

    // Shared-device detection.
    void setDeviceTypeRules(std::vector<DeviceTypeRule> rules) { m_deviceTypeRules = std::move(rules); }
    void detectShareDeviceType(const std::string& name);
    bool isShareDevice(uint32_t sourceNetworkOrder);
    void checkShareDeviceIdle();
    // The same at a given time of the steady clock (nanoseconds since its epoch), for tests.
    void checkShareDeviceIdleAt(int64_t steadyNowNs);
    void reportShareDeviceState(bool connecting);

    // Housekeeping, public for tests: one stack timer cycle, one housekeeping cycle, one sweep.
    void stackTimerCycle();
    void housekeepingCycle();
    void sweepSessions();

    // Introspection for tests and benchmarks.
    bool initialized() const { return m_initialized; }
    size_t sessionCount() const { return m_sessions.size(); }
    size_t pendingTcpCount() const { return m_pendingTcp.size(); }
    const std::shared_ptr<RedirectManager>& redirectManager() const { return m_redirectManager; }
    std::shared_ptr<FlowSession> sessionAt(uint32_t key) const;
    std::vector<std::shared_ptr<FlowSession>> sessions() const;
    uint64_t timerCycles() const { return m_timerCycles; }
    uint64_t reassemblyRuns() const { return m_reassemblyRuns; }
    bool hasDeviceIdleTimer() const;
    const std::string& deviceType() const { return m_deviceType; }
    PacketFilter& packetFilter() { return m_packetFilter; }
    struct netif* netif() { return &m_netif; }

private:
    // Stack callbacks (the argument is the manager).
    static err_t netifInit(struct netif* netif);
    static err_t netifOutput(struct netif* netif, struct pbuf* p, const ip4_addr_t* address);
    static err_t netifOutputIp6(struct netif* netif, struct pbuf* p, const ip6_addr_t* address);
    static err_t tcpAcceptCallback(void* arg, struct tcp_pcb* pcb, err_t err);
    static void udpAcceptCallback(void* arg, struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* addr, u16_t port);
    static u8_t icmpAcceptCallback(void* arg, struct raw_pcb* pcb, struct pbuf* p, const ip_addr_t* addr);

    err_t output(struct pbuf* p);
    int setUpNetif();
    int openTcpListener();
    int openUdpListener();
    int openIcmpListener();
    void closeStack();
    void stopTimers();
    void startTimers();

    // TCP intake.
    err_t tcpAccept(struct tcp_pcb* pcb);
    int tcpDispatch(const std::shared_ptr<LwipTcp>& transport, EndPoint source, EndPoint destination, bool forceLocal,
                    const std::string& protocol, std::string host);
    int listenerTcpCreateSessionFunc(const std::shared_ptr<LwipTcp>& transport, EndPointAdapter destination,
                                     EndPointAdapter source, const EndPoint& requested = EndPoint());
    // Offers a flow with a known host to the HTTP filter, then to the CDN optimizer; a diverter
    // that takes it points `destination` at its local service and fills `requested` with the real
    // destination (LwipManagerDiverters.cpp).
    void applyDiverters(uint32_t gameId, const std::string& host, const std::string& protocol,
                        const EndPoint& destination, EndPoint& requested) const;
    // The dispatcher's look at a diverted flow's real destination, and the session.
    int dispatchDiverted(const std::shared_ptr<LwipTcp>& transport, const EndPoint& source, const EndPoint& destination,
                         const EndPoint& requested, const std::string& protocol, const std::string& host);
    // The redirect listeners, when the start configuration names them; stopped with the gateway
    // (the object stays until the next start).
    void startRedirectManager();
    void stopRedirectManager();
    void createTcpSessionCallback(EndPoint destination, EndPoint source, const std::string& host,
                                  const std::string& protocol, const std::shared_ptr<LwipTcp>& transport);
    void resolveThroughTunnel(EndPoint destination, EndPoint source, const std::string& host,
                              const std::string& protocol, const std::shared_ptr<LwipTcp>& transport,
                              const std::string& action);
    void onTunnelAnswer(EndPoint destination, EndPoint source, const std::string& host, const std::string& protocol,
                        const std::shared_ptr<LwipTcp>& transport, const BufferPtr& answer);

    // UDP intake.
    void udpAccept(struct udp_pcb* listener, struct pbuf* p, const ip_addr_t* addr, u16_t port);
    struct udp_pcb* newUdpClient(struct udp_pcb* listener, const ip_addr_t* addr, u16_t port);
    bool udpDispatch(const std::shared_ptr<LwipUdp>& transport, const EndPoint& source, const EndPoint& destination,
                     const BufferPtr& buffer);
    bool listenerUdpCreateSessionFunc(const std::shared_ptr<LwipUdp>& transport, const EndPoint& source,
                                      const EndPoint& destination, const BufferPtr& buffer,
                                      std::shared_ptr<dispatcher::Dispatcher> next);
    std::shared_ptr<OutputTransportBase> createOutputForRemote(EndPointAdapter& remote);

    // The flow dispatcher's decision for a datagram flow (UDP, ICMP): the host its address was
    // learnt for, the game and the first datagram go in; none without a dispatcher or when the
    // flow gives it nothing to route on. The lines are the protocol's own debug lines (host
    // found, decision, blocked).
    std::shared_ptr<dispatcher::OutboundContext> dispatchDatagramFlow(const DispatchLines& lines,
                                                                      const EndPoint& source,
                                                                      const EndPoint& destination,
                                                                      const BufferPtr& buffer);

    // ICMP intake.
    u8_t icmpAccept(struct raw_pcb* listener, struct pbuf* p, const ip_addr_t* addr);
    bool icmpDispatch(const std::shared_ptr<LwipIcmp>& transport, const EndPoint& source, const EndPoint& destination,
                      const BufferPtr& buffer);
    bool listenerIcmpCreateSessionFunc(const std::shared_ptr<LwipIcmp>& transport, const EndPoint& destination,
                                       const EndPoint& source, const BufferPtr& buffer);

    // Sessions.
    // Keyed by the output's descriptor; an output without one (-1) gets a key of its own above
    // every descriptor, so that two such flows never replace each other.
    void storeSession(int outputHandle, const std::shared_ptr<FlowSession>& session);
    void releaseSessions();
    std::shared_ptr<dispatcher::DefaultDispatcher> currentDispatcher() const;
    bool hasDispatcherSection() const;
    EndPoint makeEndPoint(uint32_t addressNetworkOrder, uint16_t port, uint8_t protocol,
                          const std::string& divertType) const;
    void startShareDeviceTimer();

    uint8_t m_isShareMode = 0;
    bool m_tcpChecksumByDevice = false;
    uint32_t m_shareDeviceIp = 0;
    std::shared_ptr<AsioTimer> m_deviceIdleTimer;
    int64_t m_shareDeviceLastSeen;
    std::string m_deviceType;
    std::vector<DeviceTypeRule> m_deviceTypeRules;
    struct netif m_netif;
    struct tcp_pcb* m_tcpListenPcb = nullptr;
    struct udp_pcb* m_udpPcb = nullptr;
    struct raw_pcb* m_icmpPcb = nullptr;
    std::atomic<uint64_t> m_timerCycles{0};
    uint64_t m_reassemblyRuns = 0;
    std::shared_ptr<AsioTimer> m_stackTimer;
    std::shared_ptr<AsioTimer> m_housekeepingTimer;
    SessionSweep m_sweep;
    std::shared_ptr<RedirectManager> m_redirectManager;
    std::shared_ptr<HttpFilterDiverter> m_httpFilterDiverter;
    std::shared_ptr<CdnOptimizerDiverter> m_cdnOptimizer;
    std::shared_ptr<boost::asio::io_context> m_ioContext;
    SessionTable m_sessions;
    uint32_t m_nextUnhandledKey = kUnhandledSessionKeyBase;
    PacketFilter m_packetFilter;
    std::atomic<bool> m_basicFlow{false};
    std::unordered_map<uint16_t, EndPoint> m_localPorts;
    std::atomic<bool> m_initialized{false};
    bool m_stackUp = false;
    uint32_t m_cn2DownloadBytes = 0;
    uint32_t m_gameId;
    std::map<uintptr_t, std::shared_ptr<LwipTcp>> m_pendingTcp;
    struct HostAddress {
        uint32_t address; // host byte order
        uint64_t expires; // session clock
    };
    std::unordered_map<std::string, HostAddress> m_hostAddresses;
    // Connections whose host is being resolved through the tunnel.
    QuestionWaits m_questionWaits;
    // Written under m_mutex; the DNS requests of other threads read them under it too.
    std::shared_ptr<dispatcher::DefaultDispatcher> m_dispatcher;
    bool m_hasDispatcher = false;
    mutable std::mutex m_mutex;
};

} // namespace kvproxy
