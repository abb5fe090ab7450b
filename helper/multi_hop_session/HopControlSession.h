// The control object of the multi-hop mode: one encrypted control channel to the entry node of a
// chain of relay nodes. It probes the entry node's control ports (TLS on the TLS port when none
// answers or TLS is forced), logs in with a Connect that names the whole chain, follows the nodes'
// pushes until the exit node reports success, probes the entry node's UDP data ports and is then
// connected: it sends heartbeats, reconnects on its own, gives every flow of its game a data
// tunnel (a hop TCP tunnel, or a multi-link tunnel over every connected chain), measures the path
// MTU and starts one extra-link session per further chain. It reports to the engine client as
// events. The multi-area and multi-link variants derive from it.
//
// Always owned by a shared pointer (std::make_shared). Completions and probe results hold the
// session weakly: a session its owner dropped ends with its pending operations. Everything runs
// on the engine thread (the session's io_context).
//
// Split by concern: HopControlSession.cpp (channel, reads, writes, stop, pause, resume, network
// change), HopSessionFrames.cpp (the login message and the received frames), HopSessionEvents.cpp
// (events, credentials, GUID, the multiplexed tunnel), HopSessionPorts.cpp (port probes and the
// connected step), HopSessionTunnels.cpp (data tunnels and their options), HopSessionLinks.cpp
// (MTU detection and extra links), HopSessionTick.cpp (the periodic tick and timeouts).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "client/MessagePost.h"
#include "common/BufferAllocatedType.h"
#include "common/ClientConfig.h"
#include "common/LinkPath.h"
#include "multi_hop_session/ControlChannelProtocol.pb.h"
#include "multi_hop_session/HopFrames.h"
#include "session/ControlBase.h"
#include "session/ControlSettings.h"

namespace kvproxy {

class AsioTimer;
class ControlChannelWriter;
class FlowSession;
class Handshake;
class MultiLinkControlSession;
class MultiLinkTunnelUdp;
class PbOptionInfo;
class PortProbe;
class SessionPingProxyManager;
class clientSessionDelegator;
struct ProbeResult;

class HopControlSession : public MessagePost,
                          public ControlBase,
                          public std::enable_shared_from_this<HopControlSession> {
public:
    enum State : uint32_t {
        kStopped = 0,
        kConnecting = 1,
        kLoginSent = 2,
        kChainLoggedIn = 3,
        kConnected = 4,
        kReconnecting = 6,
        kPaused = 7,
        kFreshLogin = 9,
        kFreshLoginSent = 10,
    };

    // `delegator` may be null (nothing is reported) and must outlive the session. The session
    // takes the control settings installed now (controlEnvironment()).
    HopControlSession(clientSessionDelegator* delegator, std::shared_ptr<boost::asio::io_context> ioContext,
                      uint32_t gameId, uint32_t mode);
    ~HopControlSession() override;

    // ControlBase. An address that is not a numeric IPv4 or IPv6 text starts nothing (logged).
    void startOnPort(const std::string& address, uint16_t port) override;
    // Probes the control ports and connects on the first that answers; TLS at once when the list
    // is empty or TLS is forced.
    void start(const std::string& address, const std::vector<uint16_t>& ports) override;
    void stop() override;
    bool pause() override;
    bool resume(const std::string& text) override;
    void updateHeartBeat() override { m_tickCount = 0; }
    void tunConnected(BufferPtr& buffer) override;
    void tunError(BufferPtr& buffer) override;
    void networkChanged(bool useMobileLink) override;
    std::shared_ptr<OutputTransportBase> createTcpSession(EndPointAdapter& first, EndPointAdapter& second) override;
    std::shared_ptr<OutputTransportBase> createUdpSession(EndPointAdapter& first, EndPointAdapter& second) override;
    std::shared_ptr<OutputTransportBase> createIcmpSession(EndPointAdapter& first, EndPointAdapter& second) override;

    // The relay chains of the game (the first node of each, and its hops in order).
    virtual void setNodeEntries(const std::vector<LinkPath>& entries);

    // Events (HopSessionEvents.cpp).
    virtual void onForceOffline(uint32_t cause);
    virtual void onAuthFailed(uint32_t code, const std::string& message);
    virtual void onReconnectFailed();
    virtual void onReconnectSuccess();
    virtual void reportEvent(uint32_t code, const std::string& name);
    // The next tick connects again and logs in afresh.
    virtual void changeServer();
    virtual void getAuthInfo(std::string& user, std::string& password, uint16_t& value, std::string& area) const;
    // {"type","eventName","errorCode","address","area"[,"path"]}; modes 11 and 14 name the type
    // "cn2Download".
    virtual std::string buildEventDocument(uint32_t code, const std::string& name, const std::string& type) const;
    // Registers the session's chains with the multiplexed UDP tunnel (games that enable it).
    // False when there is nothing to register with (no acknowledgement yet) or the tunnel refused.
    bool registerUdpTunnel();
    // 8-4-4-8 lower-case hexadecimal digits of a random value.
    static std::string generateGUID();

    uint32_t mode() const { return m_mode; }
    uint32_t gameId() const { return m_gameId; }
    uint32_t state() const { return m_state; }
    const std::string& area() const { return m_area; }
    const std::string& guid() const { return m_guid; }
    bool isConnected() const { return m_state == kConnected; }
    std::string serverAddress() const;
    uint16_t serverPort() const;
    uint16_t mtu() const { return m_mtu; }
    uint32_t tunnelCount() const { return m_tunnelCount; }
    const std::vector<uint16_t>& tcpDataPorts() const { return m_tcpDataPorts; }
    const std::vector<uint16_t>& udpDataPorts() const { return m_udpDataPorts; }
    const std::vector<uint16_t>& fakeTcpDataPorts() const { return m_fakeTcpDataPorts; }
    const std::set<std::shared_ptr<MultiLinkControlSession>>& linkSessions() const { return m_linkSessions; }
    // 0 when TLS is forced or no UDP data port is left; otherwise one of them at random.
    uint16_t pickUdpDataPort() const;
    // The MTU that tunnels made now announce: the smallest one measured, else the game's.
    uint16_t currentMtu() const;

protected:
    // The channel (HopControlSession.cpp).
    void connectServer();
    virtual void stopControlChannel();
    virtual void beforeConnect() {}
    size_t sendControlMessage(const BufferPtr& frame);
    void setServerEndpoint(const std::string& address, uint16_t port);
    void fallBackToTls(const std::string& address);
    // A node address that is no IPv4 or IPv6 literal: stopped, with "CONFIG_VPN_FAILED".
    void refuseAddress(const std::string& address, const std::exception& error);
    // The login (HopSessionFrames.cpp).
    BufferPtr buildConnectFrame();
    void composeUserInfo();
    void composeClientInfo();
    virtual void composeConnectInfo();
    void composeNodeList();
    virtual void fillUserAuthToken() {}
    virtual void fillUserShuntIdentifier() {}
    // Ports and the connected step (HopSessionPorts.cpp).
    void onAuthSuccess();
    virtual void onConnected();
    void applyHeartBeatSettings();
    void startPingProxy();
    void reportUseTls();
    bool hasDataPorts() const { return !m_tcpDataPorts.empty() && !m_udpDataPorts.empty(); }
    // The first steps every connected step shares: a new GUID, the report of missing data
    // ports, and the engine client's connected notice on the way from the chain's login. True
    // on that way (state 3).
    bool beginConnected();
    // The login values the area and extra-link sessions send: the saved hop token and the area.
    void putSavedToken();
    void putAreaAsShunt();
    // Tick (HopSessionTick.cpp).
    void startTickTimer();
    void checkTimeout();
    // Tunnels (HopSessionTunnels.cpp).
    virtual void fillDataOption(PbOptionInfo& option, EndPointAdapter& remote, EndPointAdapter& local);
    void markTlsLink(PbOptionInfo& option, const HopControlSession& serving) const;
    // MTU detection and extra links (HopSessionLinks.cpp).
    virtual void startMtuDetection();
    virtual void startMultiLinkSession();
    virtual void onMtuDetected(uint16_t mtu);
    // One extra-link session per chain of `chains` whose first node is not this session's node.
    void startLinkSessions(const std::vector<LinkPath>& chains, const char* startLine, const char* hopLine);

    std::weak_ptr<HopControlSession> weakSelf() { return weak_from_this(); }
    const ClientConfig& gameConfig() const;
    void uploadDetailed(uint32_t code, const std::string& name);

    uint32_t m_mode;
    uint32_t m_state = kConnecting;
    uint32_t m_gameId;
    std::string m_area;
    uint32_t m_heartBeatInterval = 5;
    uint32_t m_heartBeatMaxTimes = 5;
    uint32_t m_tickCount = 0;
    clientSessionDelegator* m_delegator;
    std::shared_ptr<boost::asio::ip::tcp::endpoint> m_serverEndpoint;
    std::shared_ptr<AsioTimer> m_tickTimer;
    std::shared_ptr<boost::asio::io_context> m_ioContext;
    std::shared_ptr<Handshake> m_controlSocket;
    std::shared_ptr<ControlChannelWriter> m_writer;
    hop::FrameStream m_received;
    std::atomic<bool> m_connected{false};
    std::atomic<uint8_t> m_networkFlag{0};
    uint16_t m_mtu = 0;
    std::shared_ptr<FlowSession> m_mtuSession;
    std::shared_ptr<ControlChannelProtocol::Connect> m_connect;
    std::shared_ptr<ControlChannelProtocol::ConnectAck> m_connectAck;
    uint32_t m_outIndex = 0;
    std::set<std::shared_ptr<MultiLinkControlSession>> m_linkSessions;
    std::vector<LinkPath> m_nodeEntries;
    uint32_t m_tunnelCount;
    std::vector<uint16_t> m_tcpDataPorts;
    std::vector<uint16_t> m_udpDataPorts;
    std::vector<uint16_t> m_fakeTcpDataPorts;
    size_t m_portIndex = 0;
    std::shared_ptr<PortProbe> m_pingManager;
    std::shared_ptr<SessionPingProxyManager> m_pingProxyManager;
    bool m_useFtcp = false;
    // The extra links have been started (once per session).
    bool m_linksStarted = false;
    // Registered with the multiplexed UDP tunnel: stop lets go of it.
    bool m_usesUdpTunnel = false;
    std::string m_guid;
    std::shared_ptr<const ControlEnvironment> m_env;

private:
    void onConnect(const std::shared_ptr<Handshake>& channel, const boost::system::error_code& error);
    void postRead(const std::shared_ptr<Handshake>& channel);
    void onRead(const std::shared_ptr<Handshake>& channel, const BufferPtr& buffer,
                const boost::system::error_code& error, size_t count);
    void onWriteFailed(const std::shared_ptr<Handshake>& channel, const std::string& what);
    // After a failed write: reconnect unless still logging in; heartbeats back to 5 s and 5 misses.
    void writeFailed();
    void closeChannel();
    // Sends the stop notice, ends the channel once it is written and forgets the login; `whole`
    // also releases the tick timer.
    void endChannel(bool whole);
    void onFrames();
    void onConnectAck(const std::string& body);
    void onPush(const std::string& body);
    void onPushAck(const std::string& body);
    void collectDataPorts();
    void selectNextPort();
    void onControlPortResult(const ProbeResult& result, const std::string& text);
    void dataPortDetection();
    void onDataPortResult(const ProbeResult& result, const std::string& text);
    void onPeriodic();
    void retireMtuSession();
    std::shared_ptr<MultiLinkTunnelUdp> bindLinks(EndPointAdapter& remote, EndPointAdapter& local, bool icmp);
};

} // namespace kvproxy
