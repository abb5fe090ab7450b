// Takes back the flows the local HTTP-filter service returns after filtering. The engine's policy
// sends the flows of the filter's domains to the service over direct connections; the service
// hands each back over a loopback connection to this manager's acceptor that opens with the
// 52-byte HTTP-service header (the filter's action, and the local port of the engine's connection
// that carried the flow). The main processor recorded that port with the flow's real destination;
// the manager finds it there, takes the action as the flow's divert type and joins the
// connection to the output the message hub gives it. Only the service (root or the helper's
// group) may connect. Runs beside the mode's main processor. Held by shared pointer; engine thread
// only.
//
// In the interface mode (tunMode 10 or 11) the manager adds an interface of
// its own, "ho", to the engine's stack beside the gateway's, and carries flows (every flow in mode
// 11, the "tunnel" ones in mode 10) over TCP connections of that interface (LwipLocalTcp) instead
// of asking the hub: the interface's packets leave through the packet-output callable
// (setCallback), and the packets for it come in through httpNetifInput.
//
// It also keeps a divert policy per game (the main game's from the divert configuration, further
// games' from their documents), which holds the game's HTTP-intercept domain set.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "client/DataProcessDelegator.h"
#include "client/LocalPeerTrust.h"
#include "client/TrustedAcceptor.h"
#include "divert/GameFilters.h"
#include "lwip/err.h"
#include "lwip/netif.h"
#include "session/SessionSweep.h"

struct pbuf;
struct tcp_pcb;

namespace kvproxy {

class AsioTimer;
class EndPointAdapter;
class HttpTcp;

class HttpManager : public DataProcessDelegator, public std::enable_shared_from_this<HttpManager> {
public:
    using EndPoint = std::shared_ptr<EndPointAdapter>;
    // The real destination the main processor recorded for a local port; empty when unknown.
    using RemoteLookup = std::function<EndPoint(uint32_t localPort)>;
    // The main processor's divert action of a flow (source, destination, game id, is-game flag).
    using OutTagMatch = std::function<std::string(const EndPoint&, const EndPoint&, uint32_t&, uint8_t)>;
    // Takes each IP packet the interface of the interface mode sends (a buffer of its own).
    using PacketOutput = std::function<void(const BufferPtr&)>;

    static constexpr int kListenBacklog = 128;
    static constexpr uint32_t kSweepTicks = 1024;

    // `lookup` and `match` reach the mode's main processor; deinitial drops them.
    HttpManager(std::shared_ptr<boost::asio::io_context> io, RemoteLookup lookup, OutTagMatch match = {});
    ~HttpManager() override;
    HttpManager(const HttpManager&) = delete;
    HttpManager& operator=(const HttpManager&) = delete;

    // Who may hand flows back; without a check every peer is refused.
    void setPeerCheck(LocalPeerCheck check) { m_peerCheck = std::move(check); }
    // 10 or 11 selects the interface mode (before initial); 0, the default, leaves it off.
    void setTunMode(uint32_t tunMode) { m_tunMode = tunMode; }
    // Where the interface mode's packets go, replacing the callable set before.
    void setCallback(PacketOutput output) { m_outputCallback = std::move(output); }
    // Hands one whole IPv4 packet to the interface of the interface mode; true when it took it
    // (false, logged, while the interface is not added). The buffer stays the caller's.
    bool httpNetifInput(const BufferPtr& packet);
    bool netifAdded() const { return m_netifAdded; }

    // DataProcessDelegator
    // Adds the interface in the interface mode, then opens the acceptor on the configured rpc
    // address and port and starts the sweep; a failure is logged ("init http input failed") and
    // leaves the manager idle.
    void initial() override;
    void deinitial() override;
    void recvFromTun(BufferPtr&) override;
    // The main game's policy (made when it has none) takes its HTTP-intercept set; true.
    bool setDivertFilter(const std::string& divertText) override;
    // The game the document names (root "game_id", else "gameid", else 0) gets a policy with its
    // HTTP-intercept set, or keeps the one it has (merged); true.
    bool addGameDivert(const std::string& divertText) override;
    // Drops the named game's policy; false when it had none.
    bool removeGameDivert(const std::string& divertText) override;
    void setDivertOption(const std::string&) override {}
    void closeSessions(const std::string&) override;
    void initCdnOptimizer() override {}
    void steamSaleOff() override {}
    void switchBasicFlow(bool) override;
    std::string checkDataHost(const uint8_t*, uint32_t) override { return std::string(); }
    void changeNetwork() override {}

    // Bytes received so far by the flows carried as "cn2_download" (32 bits, wrapping).
    uint32_t getCn2DownloadBytes() const;
    // Both go to the main processor, unchanged; without one a flow is blocked and no port is known.
    std::string matchOutTag(const EndPoint& source, const EndPoint& destination, uint32_t& gameId, uint8_t isGame);
    EndPoint getRemoteEndPoint(uint32_t localPort) const;

    // One sweep, public for tests.
    void sweepSessions();

    uint16_t port() const;
    size_t sessionCount() const { return m_sessions.size(); }
    size_t waitingCount() const { return m_waiting.size(); }
    std::shared_ptr<PacketFilter> filter(uint32_t gameId) const { return m_filters.find(gameId); }

    // The interface's hooks in the stack; its state is the manager.
    static err_t httpNetifInit(struct netif* netif);
    static err_t httpNetifV4OutputFunc(struct netif* netif, struct pbuf* frame, const ip4_addr_t* nextHop);
    static err_t httpNetifV6OutputFunc(struct netif* netif, struct pbuf* frame, const ip6_addr_t* nextHop);

private:
    void addNetif();
    void removeNetif();
    // A frame the interface sends: to the packet-output callable.
    err_t dataOutput(struct pbuf* frame);
    // A local TCP client's connection is up.
    bool tcpAccept(struct tcp_pcb* pcb);
    // The output of a flow in the interface mode: a local TCP client connecting to `remote`.
    std::shared_ptr<OutputTransportBase> connectLocal(const EndPointAdapter& remote);
    // A trusted connection of the service: it waits for its header.
    void onConnection(const std::shared_ptr<boost::asio::ip::tcp::socket>& socket,
                      const boost::asio::ip::tcp::endpoint& peer);
    bool onHttpConnected(const boost::asio::ip::tcp::endpoint& flow, uint16_t sourcePort, uint32_t gameId,
                         const std::string& action);
    bool createHttpTcpSession(const std::string& type, const EndPoint& remote, const std::shared_ptr<HttpTcp>& input,
                              uint32_t gameId);

    std::shared_ptr<boost::asio::io_context> m_ioContext;
    RemoteLookup m_lookup;
    OutTagMatch m_outTagMatch;
    LocalPeerCheck m_peerCheck;
    std::shared_ptr<TrustedAcceptor> m_acceptor;
    std::shared_ptr<AsioTimer> m_timer;
    // Connections waiting for their header, by (source port << 16 | 6).
    std::map<uint32_t, std::shared_ptr<HttpTcp>> m_waiting;
    GameFilters m_filters;
    SessionTable m_sessions;
    SessionSweep m_sweep;
    uint32_t m_nextUnhandledKey = kUnhandledSessionKeyBase;
    PacketOutput m_outputCallback;
    uint32_t m_tunMode = 0;
    // The interface of the interface mode, all zero while it is not added.
    struct netif m_netif {};
    bool m_netifAdded = false;
};

} // namespace kvproxy
