// The control object of the VPN mode (control modes 1 and 18): one connected UDP socket to the
// VPN server carries both the control messages (login, its answer, pushes, logout) and the game's
// IP packets as data messages. It logs in with the client's details, keeps the link alive on a
// three-second tick, rotates through the server's ports when the server falls silent, and raises
// the timeout, refusal and forced-offline events. Outbound, each tun packet goes through the
// protocol filter, the address translation and the fragmentation; inbound, each reassembled
// packet is translated back and posted to the hub as tun message 1. While it is logged in, the VPN
// interface of the engine's stack (lwip/LwipStack) holds the VPN address: the flows the gateway
// hands it get TCP, UDP and ICMP outputs there, whose packets share the data path, and the server's
// packets for them go back into that interface. Held by shared pointer; its pending receive and
// armed tick hold it. Engine thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "client/MessagePost.h"
#include "session/ControlBase.h"
#include "vpn/PackageFragment.h"
#include "vpn/VpnMessage.h"

namespace kvproxy {

class AsioTimer;
class LwipStack;
class NatService;
class clientSessionDelegator;

class VpnControlManager : public MessagePost,
                          public ControlBase,
                          public std::enable_shared_from_this<VpnControlManager> {
public:
    enum State : uint32_t {
        Stopped = 0,
        Connecting = 1,
        Authenticating = 2,
        Online = 3,
        Reconnecting = 5,
        Paused = 6,
        Resumed = 7,
    };
    // Keeps a socket out of the tunnel (binds it to the primary interface); may be empty.
    using Protect = std::function<bool(int, uint8_t)>;

    static constexpr uint16_t kFirstPort = 7028;
    static constexpr uint32_t kTickTicks = 3072;
    static constexpr uint32_t kFragmentThreshold = 1200;
    static constexpr uint32_t kTimeoutMs = 60001;
    static constexpr uint32_t kReconnectMs = 15000;
    static constexpr uint32_t kKeepAliveMs = 8000;

    VpnControlManager(clientSessionDelegator* delegator, std::shared_ptr<boost::asio::io_context> io, uint32_t gameId,
                      uint32_t mode, Protect protect, const VpnAuthKey& authKey);
    ~VpnControlManager() override;

    // ControlBase
    void startOnPort(const std::string& address, uint16_t port) override;
    void start(const std::string& address, const std::vector<uint16_t>& ports) override;
    void stop() override;
    bool pause() override;
    bool resume(const std::string& text) override;
    void tunConnected(BufferPtr& buffer) override;
    void tunReceive(BufferPtr& buffer) override;
    void networkChanged(bool useMobileLink) override;
    // Outputs on the VPN interface; null (logged) unless online with the interface up.
    std::shared_ptr<OutputTransportBase> createTcpSession(EndPointAdapter& first, EndPointAdapter& second) override;
    std::shared_ptr<OutputTransportBase> createUdpSession(EndPointAdapter& first, EndPointAdapter& second) override;
    std::shared_ptr<OutputTransportBase> createIcmpSession(EndPointAdapter& first, EndPointAdapter& second) override;

    // The tick's steps, public for tests.
    void onTick();
    void onTimer(uint32_t nowMs);

    State state() const { return m_state; }
    uint16_t currentPort() const { return m_serverEndpoint ? m_serverEndpoint->port() : 0; }
    uint32_t vip() const { return m_vip; }
    // When the last package came (or the manager started), in the tick's milliseconds.
    uint32_t lastActiveMs() const { return m_lastActiveMs; }

private:
    // `mobile`: the socket is bound to the mobile interface (the one the mobile link detection
    // uses); otherwise it is protected like every relay socket.
    void connectOn(const std::string& address, bool mobile);
    bool openSocket();
    bool openMobileSocket();
    void buildLoginMessage();
    std::string loginText() const;
    size_t sendMessage(const BufferPtr& buffer);
    void sendDataMessage(const BufferPtr& buffer);
    void startRead();
    void onRead(const boost::system::error_code& error, size_t bytes, const BufferPtr& buffer);
    void onControlMessage(const BufferPtr& buffer);
    void onDataMessage(const BufferPtr& buffer);
    void onAuthResponse(const BufferPtr& buffer);
    void onAuthFailed(uint32_t errorCode);
    void onAuthSuccess();
    void onPushMessage(const BufferPtr& buffer);
    void onForceOffline(const BufferPtr& buffer);
    void sendKeepAlive();
    void startTimer();
    void reconnect();
    // The VPN interface (VpnControlFlows.cpp): up with the VPN address after each accepted login,
    // down when the manager stops or its login ends.
    void bringStackUp();
    void bringStackDown();
    // Outbound after the protocol filter: translation, fragmentation, data messages.
    void sendPacket(const BufferPtr& packet);
    // Inbound, reassembled: into the VPN interface when one of its connections owns the packet,
    // else translated back and posted to the hub.
    void deliverPacket(const BufferPtr& packet);
    // The VPN stack while flows may get outputs on it (online, interface up); else null, logged.
    LwipStack* stackForFlows(bool icmp) const;
    void raise(uint32_t code, const char* name, int detail);

    clientSessionDelegator* m_delegator;
    std::shared_ptr<boost::asio::io_context> m_ioContext;
    uint32_t m_gameId;
    uint32_t m_mode;
    Protect m_protect;
    VpnAuthKey m_authKey;
    std::shared_ptr<AsioTimer> m_timer;
    std::shared_ptr<boost::asio::ip::udp::socket> m_socket;
    uint32_t m_portIndex = 0;
    std::vector<uint16_t> m_ports;
    std::shared_ptr<boost::asio::ip::udp::endpoint> m_serverEndpoint;
    State m_state = Connecting;
    uint32_t m_lastActiveMs = 0;
    PackageFragment m_fragment{kFragmentThreshold};
    std::shared_ptr<NatService> m_natService;
    uint32_t m_vip = 0;
    // The next startOnPort binds its socket to the mobile interface (networkChanged sets it).
    bool m_is4g = false;
    // This manager brought the VPN interface up.
    bool m_stackUp = false;
};

// What the VPN mode's control objects of one run share; the process hosting the engine may
// install its own before a start.
struct VpnSettings {
    // The key (32 hexadecimal digits) the login is encrypted with; the VPN servers expect it.
    std::string authKey = "4be07a1fd3c86e20b9f1a7c4e6d05f38";
};
void installVpnSettings(VpnSettings settings);
VpnSettings vpnSettings();

// The 16-byte key of a hexadecimal text of 32 digits; none for any other text.
std::optional<VpnAuthKey> vpnAuthKeyFromHex(const std::string& text);

} // namespace kvproxy
