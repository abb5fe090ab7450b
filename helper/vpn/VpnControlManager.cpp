// The VPN mode's control object: login, keep-alive and port rotation, pushes, and both data paths.
#include "vpn/VpnControlManager.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>

#include <boost/asio/ip/address.hpp>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "client/BufferManager.h"
#include "client/IntermediaryBase.h"
#include "client/clientSessionDelegator.h"
#include "common/AsioTimer.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/StringUtils.h"
#include "ping/proxy/TcpPing.h"
#include "platform/socket/SocketOptions.h"
#include "protocol/ProtocolFilter.h"
#include "session/WholeDatagram.h"
#include "vpn/NatService.h"

namespace kvproxy {

namespace {

constexpr uint32_t kTimeoutCode = 202012;
constexpr uint32_t kAuthFailedBase = 200000;
constexpr uint32_t kForceOfflineBase = 300000;
// Cause used when a forced-offline push names none: the event then carries 300000 + 3010 = 303010.
constexpr uint32_t kForceOfflineDefault = 3010;
// reconnect() goes through these in order. The first connection uses kFirstPort, so the first
// reconnect after start() goes to 9999.
constexpr uint16_t kRotation[] = {9999, 2082, 7028};
// Room in front of a packet for the data header and, in the second fragment, a copied IP header.
constexpr size_t kPacketHeadroom = kVpnDataHeaderSize + 60;

// Milliseconds cut to 32 bits, which wrap after about 49.7 days. Ages stay right across the wrap
// because they are taken by unsigned subtraction: from 0xFFFFFF00 to 0x00000100 is 0x200, 512 ms.
uint32_t steadyMs()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

} // namespace

namespace {

std::mutex g_settingsMutex;
VpnSettings g_settings;

} // namespace

void installVpnSettings(VpnSettings settings)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_settings = std::move(settings);
}

VpnSettings vpnSettings()
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_settings;
}

std::optional<VpnAuthKey> vpnAuthKeyFromHex(const std::string& text)
{
    VpnAuthKey key{};
    if (text.size() != key.size() * 2) {
        return std::nullopt;
    }
    for (size_t i = 0; i < key.size(); ++i) {
        const int high = hexDigit(text[2 * i]);
        const int low = hexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // The first digit of a pair is the high half: "a7" gives 10 << 4 | 7 = 0xA7.
        key[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return key;
}

// Opens nothing: start() and startOnPort() do that, because weak_from_this() and
// shared_from_this() need a shared pointer to hold the object already.
VpnControlManager::VpnControlManager(clientSessionDelegator* delegator, std::shared_ptr<boost::asio::io_context> io,
                                     uint32_t gameId, uint32_t mode, Protect protect, const VpnAuthKey& authKey)
    : m_delegator(delegator), m_ioContext(std::move(io)), m_gameId(gameId), m_mode(mode), m_protect(std::move(protect)),
      m_authKey(authKey)
{
}

// Sends no logout, unlike stop(). The stack's output callback can no longer lock its weak pointer
// here, so whatever the interface emits while going down is dropped.
VpnControlManager::~VpnControlManager()
{
    if (m_timer) {
        m_timer->halt();
    }
    bringStackDown();
    boost::system::error_code ignored;
    if (m_socket) {
        m_socket->close(ignored);
    }
}

void VpnControlManager::raise(uint32_t code, const char* name, int detail)
{
    if (m_delegator != nullptr) {
        m_delegator->uploadDetailedEvent(code, name, detail, std::string(), std::string());
    }
}

// ---- connecting ------------------------------------------------------------------------------

void VpnControlManager::start(const std::string& address, const std::vector<uint16_t>& /*ports*/)
{
    m_ports.insert(m_ports.end(), std::begin(kRotation), std::end(kRotation));
    connectOn(address, false);
    KV_LOG_INFO("vpn connect to server:%s:%d", address.c_str(), m_serverEndpoint->port());
}

void VpnControlManager::startOnPort(const std::string& address, uint16_t port)
{
    m_ports.push_back(port);
    connectOn(address, m_is4g);
}

void VpnControlManager::connectOn(const std::string& address, bool mobile)
{
    // Packets a protocol ruler answers itself go to the packet input like the server's.
    std::weak_ptr<VpnControlManager> weak = weak_from_this();
    Singleton<ProtocolFilter>::instance()->setPacketCallback([weak](const BufferPtr& packet) {
        auto self = weak.lock();
        if (self && self->m_intermediary) {
            BufferPtr copy = packet;
            self->m_intermediary->onTunMessage(kTunPacketToInput, copy, self->m_gameId);
        }
    });
    // make_address takes a numeric address and throws on a host name. The endpoint has to exist
    // before openSocket(), which takes the protocol family from it.
    m_serverEndpoint =
        std::make_shared<boost::asio::ip::udp::endpoint>(boost::asio::ip::make_address(address), kFirstPort);
    m_timer = std::make_shared<AsioTimer>(*m_ioContext);
    if (!(mobile ? openMobileSocket() : openSocket())) {
        return;
    }
    // Connecting a UDP socket sends nothing; it fixes the peer, so send() needs no address and
    // datagrams from other senders are not delivered.
    m_socket->connect(*m_serverEndpoint);
    buildLoginMessage();
    startRead();
    startTimer();
    // Until the first package arrives, the silence that onTimer() measures counts from here.
    m_lastActiveMs = steadyMs();
}

bool VpnControlManager::openSocket()
{
    m_socket = std::make_shared<boost::asio::ip::udp::socket>(*m_ioContext);
    m_socket->open(m_serverEndpoint->protocol());
    // The link to the server must not loop back into the tunnel it carries.
    if (m_protect) {
        m_protect(m_socket->native_handle(), 0);
    }
    return true;
}

bool VpnControlManager::openMobileSocket()
{
    m_socket = std::make_shared<boost::asio::ip::udp::socket>(*m_ioContext);
    // Opened by hand so that it can be bound to the interface before asio takes it over. It is
    // IPv4 only, matching the v4() given to assign().
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        KV_LOG_ERROR("ioctl error: %s", std::strerror(errno));
        return false;
    }
    if (!platform::bindToDevice(fd, proxyPing::TcpPing::mobileInterface)) {
        // Unbound, the link would follow the routes, which may lead into the tunnel it carries:
        // it leaves by the primary interface instead.
        KV_LOG_ERROR("setsockopt error: %s", std::strerror(errno));
        if (m_protect) {
            m_protect(fd, 0);
        }
    }
    boost::system::error_code error;
    // After a successful assign the asio socket owns the descriptor and closes it; until then this
    // method has to.
    m_socket->assign(boost::asio::ip::udp::v4(), fd, error);
    if (error) {
        ::close(fd);
        KV_LOG_ERROR("assign 4g socket failed, message:%s", error.message().c_str());
        return false;
    }
    return true;
}

std::string VpnControlManager::loginText() const
{
    ClientConfigure* configure = Singleton<ClientConfigure>::instance();
    const ClientConfig& client = configure->defaultConfig();
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    auto string = [&writer](const char* key, const std::string& value) {
        writer.Key(key);
        writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    };
    writer.StartObject();
    string("user-name", client.m_username);
    string("password", client.m_password);
    writer.Key("client-type");
    writer.Int(static_cast<int>(client.m_clientType));
    string("sn", client.m_sn);
    string("client-mode", "TUN");
    writer.Key("game-id");
    writer.Uint(m_gameId);
    string("product-line", configure->m_productLineType);
    string("client-version", configure->m_productLineVersion);
    writer.Key("acce-area-id");
    writer.Uint(configure->m_serverId);
    string("acce-identifier", configure->m_selectZoneFlag);
    if (!client.m_loginTunId.empty()) {
        string("tun-name", client.m_loginTunId);
    }
    if (!client.m_gameArea.empty()) {
        const std::string& area = configure->getGameConfig(m_gameId).m_gameArea;
        string("game-area", area);
        string("shunt-identifier", area);
    }
    writer.EndObject();
    return std::string(text.GetString(), text.GetSize());
}

void VpnControlManager::buildLoginMessage()
{
    BufferPtr buffer = Singleton<BufferManager>::instance()->allocateFrame();
    try {
        VpnMessage::buildAuth(buffer, loginText(), m_authKey);
    } catch (const std::exception& error) {
        // Nothing is sent: the connecting timeout then reports the failed login.
        KV_LOG_ERROR("create vpn login message failed.");
        KV_LOG_ERROR("vpn login not sent: %s", error.what());
        return;
    }
    // Reached only with a complete login in the buffer; after a failed build the state stays as it
    // was. An unanswered login is repeated by the next tick.
    m_state = Authenticating;
    sendMessage(buffer);
}

size_t VpnControlManager::sendMessage(const BufferPtr& buffer)
{
    if (!m_socket) {
        return 0;
    }
    boost::system::error_code error;
    const size_t sent = m_socket->send(boost::asio::buffer(buffer->data(), buffer->size()), 0, error);
    if (error) {
        KV_LOG_ERROR("vpn control send udp msg failed, message:%s", error.message().c_str());
        return 0;
    }
    return sent;
}

void VpnControlManager::sendDataMessage(const BufferPtr& buffer)
{
    if (sendMessage(buffer) == 0) {
        KV_LOG_ERROR("send data msg failed.");
    }
}

// ---- receiving -------------------------------------------------------------------------------

void VpnControlManager::startRead()
{
    // stop() drops the socket, so a read armed after it must end quietly here.
    if (!m_socket) {
        return;
    }
    // Each message whole, whatever its size: a cut one would be read as if it were whole.
    auto self = shared_from_this();
    // The handler holds a shared pointer, so the manager lives as long as a receive is pending;
    // closing the socket ends the receive with an error and releases it.
    asyncReceiveWhole(m_socket, BufferPtr(), [self](const boost::system::error_code& error, const BufferPtr& buffer) {
        self->onRead(error, buffer->size(), buffer);
    });
}

void VpnControlManager::onRead(const boost::system::error_code& error, size_t bytes, const BufferPtr& buffer)
{
    // An error ends this chain of receives. That includes the cancel in reconnect(): re-arming
    // here would put a second reader on the new socket.
    if (error) {
        KV_LOG_ERROR("vpn read message failed, error:%u message:%s", static_cast<unsigned>(error.value()),
                     error.message().c_str());
        return; // the next reconnect arms a new receive
    }
    buffer->setSize(bytes);
    switch (VpnMessage::packageType(buffer)) {
    case VPN_PACKAGE_CONTROL:
        // Only recognised packages count as signs of life; an unknown one leaves the silence
        // running.
        m_lastActiveMs = steadyMs();
        onControlMessage(buffer);
        break;
    case VPN_PACKAGE_DATA:
        m_lastActiveMs = steadyMs();
        onDataMessage(buffer);
        break;
    default:
        KV_LOG_ERROR("receive unrecognise data message package type %d, current state is %d",
                     bytes > 0 ? buffer->data()[0] : 0, static_cast<int>(m_state));
        break;
    }
    startRead();
}

void VpnControlManager::onControlMessage(const BufferPtr& buffer)
{
    // controlType() leaves the buffer alone, while the parsers strip the control header, so one
    // branch alone may parse. The push test looks at a bit and follows the exact match for a login
    // answer; a logout answer is reached only with that bit clear.
    const uint8_t type = VpnMessage::controlType(buffer);
    if (type == VPN_MSG_AUTH_ACK) {
        onAuthResponse(buffer);
    } else if (type & VPN_MSG_PUSH) {
        onPushMessage(buffer);
    } else if (type == VPN_MSG_LOGOUT_ACK) {
        const uint16_t status = VpnMessage::parseLogoutAck(buffer);
        if (status != 0) {
            KV_LOG_ERROR("receive logout mesage ack result:%d failed", status);
        }
    } else {
        KV_LOG_ERROR("receive illegal control inner message type:%d", type);
    }
}

void VpnControlManager::onAuthResponse(const BufferPtr& buffer)
{
    const VpnAuthResult answer = VpnMessage::parseAuthAck(buffer);
    if (answer.status != 0) {
        KV_LOG_ERROR("auth failed:%d", answer.status);
        onAuthFailed(answer.errorCode);
        return;
    }
    // A repeated acceptance while Online, or one arriving after the manager stopped or paused,
    // changes neither key nor address.
    if (m_state != Authenticating && m_state != Reconnecting && m_state != Resumed) {
        return;
    }
    m_fragment.setCheckKey(answer.key);
    // The addresses the server assigned are the tun device's: the tun input configures the
    // device from them once the session is reported connected. The record holds them in
    // network byte order, as the start document's tun addresses: the address comes numbered
    // with its first octet most significant, the mask and gateway in that order already.
    ClientConfig& main = Singleton<ClientConfigure>::instance()->defaultConfig();
    main.m_tunIp = htonl(answer.vip);
    main.m_tunMask = answer.vmask;
    main.m_tunGW = answer.vgw;
    m_vip = answer.vip;
    // Created at the first accepted login and kept over reconnects; later logins only change its
    // address.
    if (!m_natService) {
        m_natService = std::make_shared<NatService>(m_ioContext);
        m_natService->start();
    }
    m_natService->setSnatAddress(htonl(answer.vip));
    onAuthSuccess();
}

void VpnControlManager::onAuthFailed(uint32_t errorCode)
{
    m_state = Stopped;
    bringStackDown();
    raise(kAuthFailedBase + errorCode, "AUTH_FAILED", -1);
    KV_LOG_INFO("user auth failed, mode:%d, gameid:%d", static_cast<int>(m_mode), static_cast<int>(m_gameId));
}

void VpnControlManager::onAuthSuccess()
{
    Singleton<ClientConfigure>::instance()->getGameConfig(m_gameId).m_connectedPort = m_serverEndpoint->port();
    // The old state has to be read before Online overwrites it, or the session would never be
    // reported.
    const bool first = m_state == Authenticating;
    m_state = Online;
    if (first && m_delegator != nullptr) {
        m_delegator->sessionConnected(1, m_gameId);
    }
    // After the report: it starts the gateway, whose stack the VPN interface joins.
    bringStackUp();
    KV_LOG_INFO("user auth success, mode:%d, gameid:%d", static_cast<int>(m_mode), static_cast<int>(m_gameId));
}

void VpnControlManager::onPushMessage(const BufferPtr& buffer)
{
    // parsePushType() also strips the control header; parseVip(), parseStatus() and
    // parseErrorCode() read from the start of the buffer and so work only after it.
    const uint32_t push = VpnMessage::parsePushType(buffer);
    switch (push) {
    case 0:
    case VPN_PUSH_HEARTBEAT: {
        const uint32_t vip = VpnMessage::parseVip(buffer);
        // Answered only when the push names this session's address. A missing vip parses as 0,
        // which the first test keeps from matching an m_vip still at 0.
        if (vip != 0 && vip == m_vip) {
            BufferPtr reply = Singleton<BufferManager>::instance()->allocateFrame();
            VpnMessage::buildHeartbeatAck(reply, m_vip);
            sendMessage(reply);
        }
        break;
    }
    // The answer has done its work in onRead(), which refreshed m_lastActiveMs.
    case VPN_PUSH_HEARTBEAT_ACK:
        break;
    case VPN_PUSH_FORCE_OFFLINE:
        KV_LOG_INFO("force off line");
        onForceOffline(buffer);
        break;
    case VPN_PUSH_SET_MTU:
        KV_LOG_INFO("set user mtu result:%d", VpnMessage::parseStatus(buffer));
        break;
    default:
        KV_LOG_ERROR("receive unrecognise push message type:%d", static_cast<int>(push));
        break;
    }
}

void VpnControlManager::onForceOffline(const BufferPtr& buffer)
{
    m_state = Stopped;
    bringStackDown();
    const uint32_t cause = VpnMessage::parseErrorCode(buffer).value_or(kForceOfflineDefault);
    raise(kForceOfflineBase + cause, "FORCE_OFFLINE", -1);
    KV_LOG_INFO("user force offline, mode:%d, gameid:%d", static_cast<int>(m_mode), static_cast<int>(m_gameId));
}

// ---- data --------------------------------------------------------------------------------------

void VpnControlManager::tunReceive(BufferPtr& packet)
{
    if (!packet || Singleton<ProtocolFilter>::instance()->handlePacket(m_gameId, packet)) {
        return;
    }
    sendPacket(packet);
}

void VpnControlManager::sendPacket(const BufferPtr& packet)
{
    BufferPtr outgoing = packet;
    // Headers are later prepended in place, so a packet without enough room in front is copied
    // first; 60 bytes is the longest IPv4 header. Without a copy, the translation below edits the
    // caller's own buffer.
    if (outgoing->offset() < kPacketHeadroom) {
        outgoing = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(packet->size()));
        outgoing->append(packet->data(), packet->size());
    }
    // Translation has to come before the split, while the packet is whole. The service exists from
    // the first accepted login on; until then packets pass unchanged.
    if (m_natService) {
        m_natService->modifyUpload(outgoing->data(), outgoing->size(), NAT_SOURCE_ADDRESS);
    }
    for (const BufferPtr& message : m_fragment.fragment(outgoing)) {
        sendDataMessage(message);
    }
}

void VpnControlManager::onDataMessage(const BufferPtr& buffer)
{
    BufferPtr packet = m_fragment.reassemble(buffer);
    if (packet) {
        deliverPacket(packet);
    }
}

// ---- the tick ----------------------------------------------------------------------------------

void VpnControlManager::startTimer()
{
    if (m_timer) {
        m_timer->halt();
    }
    m_timer = std::make_shared<AsioTimer>(*m_ioContext);
    std::weak_ptr<VpnControlManager> weak = weak_from_this();
    // The weak pointer means that an armed tick does not keep the manager alive. Since onTick()
    // never re-arms the timer, the repetition rests on async_wait_times().
    m_timer->async_wait_times(AsioClock::duration(kTickTicks), [weak] {
        if (auto self = weak.lock()) {
            self->onTick();
        }
    });
}

// Until a login is accepted, each tick gives up the current port and logs in on the next: after
// start() the order is 7028, 9999, 2082, 7028, then 9999 again. The silence check comes last and
// so sees the state this step left.
void VpnControlManager::onTick()
{
    switch (m_state) {
    case Connecting:
    case Authenticating:
    case Reconnecting:
    case Resumed:
        reconnect();
        break;
    case Online:
        sendKeepAlive();
        break;
    default:
        break;
    }
    onTimer(steadyMs());
}

void VpnControlManager::onTimer(uint32_t nowMs)
{
    const uint32_t elapsed = nowMs - m_lastActiveMs;
    // Longest limit first, since a silence past one limit is also past the shorter ones: 61000 ms
    // raises the timeout, 16000 ms leads to the reconnect branch, 9000 ms sends a heartbeat and
    // 5000 ms does nothing.
    if (elapsed >= kTimeoutMs) {
        raise(kTimeoutCode, m_state == Online ? "CONNECTED_TIMEOUT" : "CONNECTING_TIMEOUT", static_cast<int>(m_gameId));
        KV_LOG_INFO("connecting timeout");
    } else if (elapsed >= kReconnectMs) {
        // onTick() may have reconnected just before, which leaves Authenticating once the login is
        // built; the test keeps one tick from using up two ports.
        if (m_state != Authenticating) {
            reconnect();
        }
    } else if (elapsed >= kKeepAliveMs) {
        sendKeepAlive();
    }
}

void VpnControlManager::sendKeepAlive()
{
    BufferPtr buffer = Singleton<BufferManager>::instance()->allocateFrame();
    VpnMessage::buildHeartbeat(buffer, m_vip);
    sendDataMessage(buffer);
}

void VpnControlManager::reconnect()
{
    if (!m_serverEndpoint || m_ports.empty()) {
        return; // never started: nothing to reconnect to
    }
    // Cancelling and closing end the old receive with an error, so its onRead() returns without
    // re-arming and leaves the reading to startRead() below.
    if (m_socket) {
        boost::system::error_code ignored;
        m_socket->cancel(ignored);
        m_socket->close(ignored);
    }
    m_serverEndpoint->port(m_ports[m_portIndex]);
    // Wraps over the list: with three ports the index runs 0, 1, 2, 0; with a single one it stays
    // 0. The check above for an empty list keeps this from dividing by zero.
    m_portIndex = (m_portIndex + 1) % static_cast<uint32_t>(m_ports.size());
    openSocket();
    // m_lastActiveMs is left alone: silence keeps adding up over reconnects, so the timeout comes
    // after a minute however many ports were tried.
    const uint32_t now = steadyMs();
    KV_LOG_INFO("reconnect to server. state %d. %u - %u = %u", static_cast<int>(m_state), now, m_lastActiveMs,
                now - m_lastActiveMs);
    m_state = Reconnecting;
    boost::system::error_code error;
    m_socket->connect(*m_serverEndpoint, error);
    if (error) {
        KV_LOG_ERROR("vpn reconnect to server failed, message:%s", error.message().c_str());
        return;
    }
    buildLoginMessage();
    startRead();
    KV_LOG_INFO("vpn reconnect to server:%s:%d, is4g:%d", m_serverEndpoint->address().to_string().c_str(),
                m_serverEndpoint->port(), m_is4g ? 1 : 0);
}

// ---- the rest of ControlBase -------------------------------------------------------------------

void VpnControlManager::stop()
{
    // First, while the link is there: the resets of the interface's connections reach their ends.
    bringStackDown();
    if (m_socket) {
        BufferPtr buffer = Singleton<BufferManager>::instance()->allocateFrame();
        VpnMessage::buildLogout(buffer, m_vip);
        sendMessage(buffer);
    }
    if (m_timer) {
        m_timer->halt();
        m_timer.reset();
    }
    if (m_socket) {
        boost::system::error_code ignored;
        // Closing ends the pending receive, whose handler holds the manager; without it the object
        // would not be released.
        m_socket->close(ignored);
        m_socket.reset();
    }
    Singleton<ProtocolFilter>::instance()->clear();
    m_state = Stopped;
}

bool VpnControlManager::pause()
{
    // Just a state change: socket and timer stay, and packages are still read. onTick() takes no
    // step of its own while Paused, and stackForFlows() refuses new flows.
    m_state = Paused;
    return true;
}

bool VpnControlManager::resume(const std::string& /*text*/)
{
    // The next tick finds Resumed and reconnects with a new login. An acceptance that comes in
    // before that is taken too, as onAuthResponse() lists this state.
    m_state = Resumed;
    return true;
}

void VpnControlManager::tunConnected(BufferPtr& /*buffer*/)
{
    raise(0, "CONNECTED", -1);
}

void VpnControlManager::networkChanged(bool useMobileLink)
{
    m_is4g = useMobileLink;
    reconnect();
    KV_LOG_INFO("vpn set is 4g:%d", m_is4g ? 1 : 0);
}

} // namespace kvproxy
