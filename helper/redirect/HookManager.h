// The packet processor of the hook mode (control mode 9). It has no tun input: connections that
// an outside component steers to its HTTP and HTTPS listeners are taken over by the host name
// their first bytes carry (HTTP Host, TLS server name). The host is resolved through the tunnel
// with a DNS question of the engine's own, the game's divert policy decides the flow from the
// answer, and the hooked connection is joined to the output the message hub gives it. A
// connection that names no host, or whose host gets no address, goes to the configured default
// destination ("rpc"."hook"."defaultDestination"; port 443 for one that names no host), or is
// closed when none is configured. The listeners are on loopback: a listener on every address
// would let any host of the network make the engine connect out through the relay, and on
// loopback only peers the helper trusts (root, the helper's group) are taken: any other local
// user could do the same. A once-a-second tick advances the session clock, sweeps finished
// sessions and ends the waits for answers that do not come. Held by shared pointer; engine
// thread only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "client/DataProcessDelegator.h"
#include "client/LocalPeerTrust.h"
#include "client/TrustedAcceptor.h"
#include "session/FlowSession.h"
#include "session/QuestionWait.h"
#include "session/SessionSweep.h"

namespace kvproxy {

class AsioTimer;
class EndPointAdapter;
class HookTcp;
class OutputTransportBase;
class PacketFilter;
class RpcTcp;

class HookManager : public DataProcessDelegator, public std::enable_shared_from_this<HookManager> {
public:
    using EndPoint = std::shared_ptr<EndPointAdapter>;

    // The listeners: HTTP and HTTPS on 127.0.0.1, HTTPS on ::1.
    struct Listener {
        const char* address;
        uint16_t port;
        uint16_t destinationPort; // where a flow of this listener goes
        const char* name;
        const char* startLine;  // logged when it listens (its address and port, where it names them)
        const char* acceptLine; // logged for each connection it takes
    };
    static constexpr std::array<Listener, 3> kListeners = {{
        {"127.0.0.1", 10443, 443, "https", "start hook https accept at:%s:%d.", "hook https accept success."},
        {"127.0.0.1", 10080, 80, "http", "start hook http accept.", "hook accept success."},
        {"::1", 10444, 443, "ipv6 https", "start hook ipv6 https accept at:%s:%d.", "hook https accept success."},
    }};
    static constexpr int kListenBacklog = 128;
    static constexpr uint32_t kTickTicks = 1024;
    // Seconds a hooked connection may wait for its host to be resolved (its question's own wait
    // may end first).
    static constexpr uint64_t kPendingSeconds = 15;

    // `listeners` replaces the standard ones (tests use port 0).
    HookManager(std::shared_ptr<boost::asio::io_context> io, uint32_t gameId,
                std::array<Listener, 3> listeners = kListeners);
    ~HookManager() override;
    HookManager(const HookManager&) = delete;
    HookManager& operator=(const HookManager&) = delete;

    // Who may connect; without a check every local peer is refused.
    void setPeerCheck(LocalPeerCheck check) { m_peerCheck = std::move(check); }

    // DataProcessDelegator
    // Opens the three listeners (a failing IPv4 one throws boost::system::system_error; the IPv6
    // one is logged and left out) and posts tun message 13 for the game.
    void initial() override;
    void deinitial() override;
    void recvFromTun(BufferPtr&) override {}
    bool setDivertFilter(const std::string& divertText) override;
    bool addGameDivert(const std::string&) override { return true; }
    bool removeGameDivert(const std::string&) override { return true; }
    void setDivertOption(const std::string& operationsText) override;
    void closeSessions(const std::string&) override {}
    void initCdnOptimizer() override {}
    void steamSaleOff() override {}
    void switchBasicFlow(bool) override {}
    std::string checkDataHost(const uint8_t*, uint32_t) override { return std::string(); }
    void changeNetwork() override {}

    // One tick, public for tests.
    void tick();

    // Introspection for tests: the bound port of listener `index` (0 when closed), table sizes.
    uint16_t listenerPort(size_t index) const;
    size_t sessionCount() const { return m_sessions.size(); }
    size_t pendingCount() const { return m_pending.size(); }

private:
    struct Pending {
        std::shared_ptr<HookTcp> connection;
        uint64_t deadline;                      // session clock
        std::shared_ptr<QuestionWait> question; // while its host is being resolved
    };

    void openListener(size_t index);
    // A trusted connection of listener `index`: its first bytes are sniffed for the host.
    void onConnection(size_t index, const std::shared_ptr<boost::asio::ip::tcp::socket>& socket);
    void createTcpSessionCallback(size_t listener, const std::string& host, const std::shared_ptr<RpcTcp>& transport);
    void onDnsAnswer(const EndPoint& flow, const std::shared_ptr<RpcTcp>& transport, const BufferPtr& answer);
    void createHookTcpSession(const EndPoint& flow, const std::shared_ptr<RpcTcp>& transport);
    std::shared_ptr<OutputTransportBase> createOutput(const EndPoint& remote);
    // The create-output callback of the manager's sessions; it holds the manager weakly.
    FlowSession::CreateOutput outputMaker();
    void dropPending(const RpcTcp* transport);

    std::shared_ptr<boost::asio::io_context> m_ioContext;
    uint32_t m_gameId;
    std::array<Listener, 3> m_listeners;
    LocalPeerCheck m_peerCheck;
    std::array<std::shared_ptr<TrustedAcceptor>, 3> m_acceptors;
    std::shared_ptr<PacketFilter> m_packetFilter;
    std::shared_ptr<AsioTimer> m_tickTimer;
    SessionTable m_sessions;
    SessionSweep m_sweep;
    QuestionWaits m_questionWaits;
    uint32_t m_nextUnhandledKey = kUnhandledSessionKeyBase;
    std::map<const RpcTcp*, Pending> m_pending;
};

} // namespace kvproxy
