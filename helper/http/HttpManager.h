// Takes back the flows the local HTTP-filter service returns after filtering. The engine's policy
// sends the flows of the filter's domains to the service over direct connections; the service
// hands each back over a loopback connection to this manager's acceptor that opens with the
// 52-byte HTTP-service header (the filter's action, and the local port of the engine's connection
// that carried the flow). The main processor recorded that port with the flow's real destination;
// the manager finds it there, takes the action as the flow's divert type and joins the
// connection to the output the message hub gives it. Only the service (root or the helper's
// group) may connect. Runs beside the mode's main processor. Held by shared pointer; engine thread
// only.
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
#include "session/SessionSweep.h"

namespace kvproxy {

class AsioTimer;
class EndPointAdapter;
class HttpTcp;

class HttpManager : public DataProcessDelegator, public std::enable_shared_from_this<HttpManager> {
public:
    using EndPoint = std::shared_ptr<EndPointAdapter>;
    // The real destination the main processor recorded for a local port; empty when unknown.
    using RemoteLookup = std::function<EndPoint(uint32_t localPort)>;

    static constexpr int kListenBacklog = 128;
    static constexpr uint32_t kSweepTicks = 1024;

    HttpManager(std::shared_ptr<boost::asio::io_context> io, RemoteLookup lookup);
    ~HttpManager() override;
    HttpManager(const HttpManager&) = delete;
    HttpManager& operator=(const HttpManager&) = delete;

    // Who may hand flows back; without a check every peer is refused.
    void setPeerCheck(LocalPeerCheck check) { m_peerCheck = std::move(check); }

    // DataProcessDelegator
    // Opens the acceptor on the configured rpc address and port and starts the sweep; a failure is
    // logged ("init http input failed") and leaves the manager idle.
    void initial() override;
    void deinitial() override;
    void recvFromTun(BufferPtr&) override;
    bool setDivertFilter(const std::string&) override { return true; }
    bool addGameDivert(const std::string&) override { return true; }
    bool removeGameDivert(const std::string&) override { return true; }
    void setDivertOption(const std::string&) override {}
    void closeSessions(const std::string&) override;
    void initCdnOptimizer() override {}
    void steamSaleOff() override {}
    void switchBasicFlow(bool) override;
    std::string checkDataHost(const uint8_t*, uint32_t) override { return std::string(); }
    void changeNetwork() override {}

    // One sweep, public for tests.
    void sweepSessions();

    uint16_t port() const;
    size_t sessionCount() const { return m_sessions.size(); }
    size_t waitingCount() const { return m_waiting.size(); }

private:
    void startAccept();
    void onAccept(const boost::system::error_code& error, const std::shared_ptr<boost::asio::ip::tcp::socket>& socket);
    bool onHttpConnected(const boost::asio::ip::tcp::endpoint& flow, uint16_t sourcePort, uint32_t gameId,
                         const std::string& action);
    bool createHttpTcpSession(const std::string& type, const EndPoint& remote, const std::shared_ptr<HttpTcp>& input,
                              uint32_t gameId);

    std::shared_ptr<boost::asio::io_context> m_ioContext;
    RemoteLookup m_lookup;
    LocalPeerCheck m_peerCheck;
    std::shared_ptr<boost::asio::ip::tcp::acceptor> m_acceptor;
    std::shared_ptr<AsioTimer> m_timer;
    // Connections waiting for their header, by (source port << 16 | 6).
    std::map<uint32_t, std::shared_ptr<HttpTcp>> m_waiting;
    SessionTable m_sessions;
    SessionSweep m_sweep;
    uint32_t m_nextUnhandledKey = kUnhandledSessionKeyBase;
    bool m_stopped = false;
};

} // namespace kvproxy
