// The relay control session of one game: it probes the relay's control ports, opens the control
// channel (TCP, or TLS when no control port answers), logs in through its login bridge, probes
// the data ports the relay announced, and then is online: it sends heartbeats, watches for
// silence, reconnects with its session token after a loss, and gives every new flow of its game
// a relay tunnel. It reports its progress to the engine client as events and tells it when it
// first comes online. The variants of the acceleration modes derive from it.
//
// Always owned by a shared pointer (made with std::make_shared); a connect or read in flight holds
// a strong reference, so the session lives while one is pending. What the session itself holds
// (the tick timer, the port probe, the MTU detection) refers back by weak_ptr: stop ends them, and
// a stopped session is freed once its last pending completion has run.
// Everything runs on the engine thread (the session's io_context).
//
// Split by concern: ControlSession.cpp (channel, read loop, writes, stop, pause, resume, network
// change), ControlSessionTick.cpp (tick, keep-alive, reconnect), ControlSessionLogin.cpp (login
// results, credentials, events), ControlSessionPorts.cpp (control- and data-port detection, going
// online), ControlSessionTunnels.cpp (tunnels, their connect options, MTU detection).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "client/MessagePost.h"
#include "common/BufferAllocatedType.h"
#include "common/OptionInfo.h"
#include "session/ControlBase.h"
#include "session/ControlPorts.h"
#include "session/ControlSettings.h"
#include "session/DataPortLists.h"
#include "session/LoginHost.h"

namespace kvproxy {

class AsioTimer;
class AuthDelegator;
class ControlChannelWriter;
class Handshake;
class MtuProbeSession;
class PortProbe;
class SessionPingProxyManager;
class clientSessionDelegator;
struct ProbeResult;

class ControlSession : public MessagePost,
                       public ControlBase,
                       public LoginHost,
                       public std::enable_shared_from_this<ControlSession> {
public:
    enum State : uint32_t {
        kStopped = 0,
        kConnecting = 1,
        kAuthenticating = 2,
        kOnline = 3,
        kReconnecting = 5,
        kPaused = 6,
        kServerChange = 8,
        kReauthenticating = 9,
    };

    // `delegator` may be null (nothing is reported then) and must outlive the session. The
    // session takes the control settings installed now (controlEnvironment()).
    ControlSession(clientSessionDelegator* delegator, std::shared_ptr<boost::asio::io_context> ioContext,
                   uint32_t gameId, uint32_t mode);
    ~ControlSession() override;

    // ControlBase. start and startOnPort throw boost::system::system_error when the address is
    // not a numeric IPv4 or IPv6 text.
    void startOnPort(const std::string& address, uint16_t port) override;
    void start(const std::string& address, const std::vector<uint16_t>& ports) override;
    void stop() override;
    bool pause() override;
    bool resume(const std::string& text) override;
    void updateHeartBeat() override;
    void tunConnected(BufferPtr& buffer) override;
    void tunError(BufferPtr& buffer) override;
    void tunReceive(BufferPtr&) override {}
    void networkChanged(bool useMobileLink) override;
    std::shared_ptr<OutputTransportBase> createTcpSession(EndPointAdapter& first, EndPointAdapter& second) override;
    std::shared_ptr<OutputTransportBase> createUdpSession(EndPointAdapter& first, EndPointAdapter& second) override;
    std::shared_ptr<OutputTransportBase> createIcmpSession(EndPointAdapter& first, EndPointAdapter& second) override;

    // LoginHost (the login bridge's calls)
    size_t sendControlMessage(const BufferPtr& buffer) override;
    void setKeepAlive(uint32_t interval, uint32_t count) override;
    void onAuthSuccess() override;
    void onAuthFailed(uint32_t code, const std::string& message) override;
    void onForceOffline(uint32_t code) override;
    void onChangeServer() override;
    void onReconnectSuccess() override;
    void onReconnectFailed() override;
    void onHeartbeat() override;
    void setSessionToken(uint32_t id, const uint8_t* bytes, size_t count) override;
    void setTunnelToken(const BufferPtr& buffer) override;
    void setConnectionCounts(uint16_t tcp, uint16_t udp) override;
    void setDnsMasqPort(uint16_t port) override;
    void setDataPorts(uint16_t tcp, uint16_t udp) override;
    void setDataPortList(uint8_t portType, const uint16_t* ports, size_t count) override;

    // Raises an event with the detail -1 (variants report differently).
    virtual void reportEvent(uint32_t code, const std::string& eventName);
    // {"type","eventName","errorCode","address"}; modes 11 and 14 name the type "cn2Download".
    virtual std::string buildEventDocument(uint32_t code, const std::string& eventName, const std::string& type);
    // user name&client type&game id&serial number.
    virtual std::string buildCredentials();
    virtual void getAuthInfo(std::string& user, std::string& password, uint32_t& method, std::string& gameArea);

    uint32_t mode() const { return m_mode; }
    uint32_t gameId() const { return m_gameId; }
    uint32_t state() const { return m_state; }
    const std::string& name() const { return m_name; }
    // The relay's control endpoint ("" / 0 before the first start).
    std::string serverAddress() const;
    uint16_t serverPort() const;
    const std::vector<uint16_t>& controlPorts() const { return m_controlPorts.ports(); }
    const DataPortLists& dataPorts() const { return m_dataPorts; }
    uint16_t mtu() const { return m_mtu; }
    // The ping lines of the session while it is online with UDP data ports (tests look at it).
    const std::shared_ptr<SessionPingProxyManager>& pingProxy() const { return m_pingProxyManager; }
    bool channelConnected() const { return m_channelConnected.load(); }

protected:
    // The channel (ControlSession.cpp).
    virtual void startTls(const std::string& address);
    void connectServer();
    virtual void stopControlChannel();
    virtual void beforeConnect() {}
    virtual void beforeSelectPort() {}
    // Ticks (ControlSessionTick.cpp).
    void startTickTimer();
    // Ports (ControlSessionPorts.cpp).
    void dataPortDetection();
    virtual void onDataPortReady();
    // The shared first steps of going online: the unreachable-ports line and "REPORT_USE_TLS"
    // when a TCP or UDP data port is missing (`withFakeTcp`: the line also counts fake TCP).
    void checkDataPorts(bool withFakeTcp);
    // Online: the connected notice (from authenticating only), state 3, count 0, a new tick.
    void enterOnline();
    // Keeps the relay port of the logged-in channel in the game's record (the connect
    // information reports it); the sessions of a game's own path call it before they go online.
    void recordConnectedPort();
    bool hasDataPorts() const { return m_dataPorts.hasDataPorts(); }
    void reportUseTls();
    void startPingProxy();
    // Tunnels (ControlSessionTunnels.cpp).
    virtual void buildConnectOptions(OptionInfo& options, EndPointAdapter& first, EndPointAdapter& second);
    virtual void startMtuDetection();
    uint16_t pickUdpDataPort() const;
    // Pieces of the connect options that the variants share: the MTU and outbound-tag options;
    // a DNS flow announced at 127.0.0.1 (and the masquerade port); options 15 (UDP) and 16
    // (ICMP) when no UDP data port is left; the source address.
    void addMtuAndTag(OptionInfo& options, const EndPointAdapter& first) const;
    void rewriteDnsDestination(OptionInfo& options, EndPointAdapter& first) const;
    void addTlsFallbackOptions(OptionInfo& options, uint8_t protocol) const;
    static void addSourceAddress(OptionInfo& options, const EndPointAdapter& second);
    // A fresh 64-bit value for option 8: random per flow, so nothing of the engine's memory
    // layout reaches the relay.
    static uint64_t option8Value();
    // The default control ports into the list (the cn2 session's startOnPort).
    void fillDefaultControlPorts() { m_controlPorts.assign(m_env->settings.controlPorts); }
    void setServerEndpoint(const std::string& address, uint16_t port);
    std::shared_ptr<ControlSession> self() { return shared_from_this(); }
    // What completions and probe handlers hold: the session only weakly. The engine's stop ends
    // its loop with completions still queued, and the session holds that loop: a strong hold from
    // a queued completion would keep both (and the relay connection) for ever.
    std::weak_ptr<ControlSession> weakSelf() { return weak_from_this(); }
    // Closes the channel (the object stays); `flush` lets what is queued (the terminate request)
    // go out first and ends the stream both ways.
    void closeChannel(bool flush);

    uint32_t m_mode;
    uint32_t m_state = kConnecting;
    uint32_t m_gameId;
    uint32_t m_tickSeconds = 5;
    uint32_t m_tickLimit = 5;
    uint32_t m_tickCount = 0;
    clientSessionDelegator* m_delegator;
    std::shared_ptr<boost::asio::ip::tcp::endpoint> m_serverEndpoint;
    std::shared_ptr<AsioTimer> m_tickTimer;
    std::shared_ptr<AsioTimer> m_reconnectTimer;
    // The tunnels given to flows, held weakly: a login after a relay restart registers the live
    // ones again. Expired entries go whenever a tunnel is added.
    std::vector<std::weak_ptr<OutputTransportBase>> m_tunnels;
    std::shared_ptr<AuthDelegator> m_authDelegator;
    std::shared_ptr<Handshake> m_handshake;
    std::shared_ptr<ControlChannelWriter> m_writer;
    std::shared_ptr<boost::asio::io_context> m_ioContext;
    std::shared_ptr<PortProbe> m_pingManager;
    // The running probe is the data-port probe (the control-port probe ends before the login).
    bool m_dataProbe = false;
    BufferPtr m_sessionToken;
    uint32_t m_sessionTokenId = 0xFFFFFFFF;
    std::atomic<bool> m_channelConnected{false};
    std::atomic<uint8_t> m_networkType{0};
    uint16_t m_tcpConnections = 0;
    uint16_t m_udpConnections = 0;
    uint16_t m_mtu;
    std::shared_ptr<MtuProbeSession> m_mtuSession;
    std::shared_ptr<SessionPingProxyManager> m_pingProxyManager;
    ControlPorts m_controlPorts;
    DataPortLists m_dataPorts;
    uint16_t m_dnsMasqPort = 0;
    std::string m_name = "tunnel";
    bool m_useFtcp = false;
    std::shared_ptr<const ControlEnvironment> m_env;
    // This session keeps its game's connected relay port (recordConnectedPort).
    bool m_recordsConnectedPort = false;

private:
    void onConnect(const std::shared_ptr<Handshake>& channel, const boost::asio::ip::tcp::endpoint& target,
                   const boost::system::error_code& error);
    void startRead(BufferPtr buffer);
    void onRead(const std::shared_ptr<Handshake>& channel, BufferPtr buffer, const boost::system::error_code& error,
                size_t count);
    void onWriteFailed(const std::shared_ptr<Handshake>& channel, const std::string& what);
    // The current channel ended or failed while reading: reconnect at once.
    void onChannelLost(const std::string& what);
    // One connect attempt a second (in session ticks) while a reconnect finds the relay away; the
    // tick's own retries and the watchdog go on beside it.
    void scheduleQuickReconnect();
    // A full login after the relay forgot the session (it restarted): its live datagram tunnels
    // register their flows again and the app hears that the session is connected again.
    void onLoggedInAgain();
    // stop (`whole`: also the login bridge and the timer object) and stopControlChannel.
    void shutDown(bool whole);
    void onPeriodic();
    void onTick();
    void retryConnect();
    void onControlPortResult(const ProbeResult& result, const std::string& text);
    void onDataPortResult(const ProbeResult& result, const std::string& text);
    void finishDataPortDetection();
    std::shared_ptr<OutputTransportBase> openTunnel(TunnelRequest& request, const char* failureFormat);
    std::shared_ptr<OutputTransportBase> createDatagramTunnel(EndPointAdapter& first, EndPointAdapter& second,
                                                              bool icmp);
    void onMtuDetected(uint16_t mtu);
    std::shared_ptr<PortProbe> newProbe();
};

} // namespace kvproxy
