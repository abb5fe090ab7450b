// The cn2 and cn2 download paths' control session.
#include "session/Cn2ControlSession.h"

#include <algorithm>

#include "client/clientSessionDelegator.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"

namespace kvproxy {

namespace {

constexpr uint8_t kIcmp = 1;
constexpr uint8_t kUdp = 17;

void appendNonEmpty(std::vector<std::string>& list, const std::set<std::string>& set)
{
    for (const std::string& address : set) {
        if (!address.empty()) {
            list.push_back(address);
        }
    }
}

} // namespace

// List order is dialling order: in cn2 mode the bgp addresses come after all cn2 ones and so serve
// as the later choices. Any other mode than the two handled here adds no address and sets no name.
Cn2ControlSession::Cn2ControlSession(clientSessionDelegator* delegator,
                                     std::shared_ptr<boost::asio::io_context> ioContext, uint32_t gameId, uint32_t mode)
    : ControlSession(delegator, std::move(ioContext), gameId, mode)
{
    const ClientConfig& game = Singleton<ClientConfigure>::instance()->getGameConfig(gameId);
    if (mode == kCn2Mode) {
        appendNonEmpty(m_server_addrs, game.m_cn2Addrs);
        appendNonEmpty(m_server_addrs, game.m_bgpAddrs);
        m_name = "cn2";
    } else if (mode == kCn2DownloadMode) {
        appendNonEmpty(m_server_addrs, game.m_cn2DownloadAddrs);
        m_name = "cn2_download";
    }
}

// The flag lives in the game's shared configuration, hence the reference: a copy of the entry
// would lose the change.
void Cn2ControlSession::setPathUp(bool up)
{
    ClientConfig& game = Singleton<ClientConfigure>::instance()->getGameConfig(m_gameId);
    if (m_mode == kCn2Mode) {
        game.m_cn2Connected = up;
    } else if (m_mode == kCn2DownloadMode) {
        game.m_cn2DownloadConnected = up;
    }
}

// A new address goes to the front and moves the others back by one, while m_addr_index stays as it
// is.
void Cn2ControlSession::insertAddress(const std::string& address)
{
    if (std::find(m_server_addrs.begin(), m_server_addrs.end(), address) == m_server_addrs.end()) {
        m_server_addrs.insert(m_server_addrs.begin(), address);
    }
}

// The address only joins the list; the one dialled is the entry at m_addr_index. With A and B
// listed and index 0, start(X) makes the list X, A, B and dials X. The next start(X) finds X
// present and dials A. Once the index passes the end, a timeout event is uploaded and the channel
// stops. The ports argument is ignored in favour of m_controlPorts.
void Cn2ControlSession::start(const std::string& address, const std::vector<uint16_t>& /*ports*/)
{
    insertAddress(address);
    if (m_addr_index < 0 || static_cast<size_t>(m_addr_index) >= m_server_addrs.size()) {
        const std::string document = buildEventDocument(202016, "CONNECTING_TIMEOUT", "cn2");
        if (m_delegator != nullptr) {
            m_delegator->uploadEvent(202016, "ADDITIONAL_NODE_UPLOAD", document);
        }
        stopControlChannel();
        return;
    }
    const std::string next = m_server_addrs[static_cast<size_t>(m_addr_index)];
    ++m_addr_index;
    ControlSession::start(next, m_controlPorts.ports());
}

// Dials exactly the given address and port, without consulting or advancing m_addr_index.
void Cn2ControlSession::startOnPort(const std::string& address, uint16_t port)
{
    fillDefaultControlPorts();
    setServerEndpoint(address, port);
    insertAddress(address);
    connectServer();
    startTickTimer();
}

// Moves on to the next listed server after a failure. A stopped session stays stopped, so late
// events cannot revive it. When the list is used up, the channel stops and the index returns to 0,
// so that a later start begins at the front again.
void Cn2ControlSession::reportEvent(uint32_t /*code*/, const std::string& /*eventName*/)
{
    if (m_state == kStopped) {
        return;
    }
    m_state = m_state == kOnline ? kReconnecting : kServerChange;
    if (m_addr_index < 0 || static_cast<size_t>(m_addr_index) >= m_server_addrs.size()) {
        stopControlChannel();
        m_addr_index = 0;
    } else {
        try {
            start(serverAddress(), m_controlPorts.ports());
        } catch (const std::exception& error) {
            KV_LOG_ERROR("cn2 next server failed:%s, mode:%d", error.what(), static_cast<int>(m_mode));
        }
    }
    if (m_mode == kCn2DownloadMode) {
        setPathUp(false);
    }
}

void Cn2ControlSession::onDataPortReady()
{
    checkDataPorts(false);
    if (m_mode == kCn2Mode) {
        setPathUp(true);
    }
    const std::string document = buildEventDocument(0, "AUTH_SUCCESS", "cn2");
    if (m_delegator != nullptr) {
        m_delegator->uploadEvent(0, "ADDITIONAL_NODE_UPLOAD", document);
    }
    // The exchange lets only the first success through, so a repeated login does not announce the
    // session again while the flag stays set.
    if (!m_connected_reported.exchange(true) && m_delegator != nullptr) {
        m_delegator->sessionConnected(m_mode, m_gameId);
    }
    m_state = kOnline;
    m_tickCount = 0;
    startTickTimer();
    if (m_mode == kCn2DownloadMode) {
        setPathUp(true);
    }
    KV_LOG_INFO("user auth success, mode:%d, gameid:%d, state:%d", static_cast<int>(m_mode), static_cast<int>(m_gameId),
                static_cast<int>(m_state));
}

void Cn2ControlSession::onForceOffline(uint32_t /*code*/)
{
    if (m_mode == kCn2Mode) {
        setPathUp(false);
    }
    // The state is set before the channel is stopped, so a reportEvent during the stop returns at
    // once instead of dialling the next server.
    m_state = kStopped;
    stopControlChannel();
    if (m_mode == kCn2DownloadMode) {
        setPathUp(false);
    }
    KV_LOG_ERROR("cn2 force offline, mode:%d, gameid:%d", static_cast<int>(m_mode), static_cast<int>(m_gameId));
}

void Cn2ControlSession::onAuthFailed(uint32_t /*code*/, const std::string& /*message*/)
{
    setPathUp(false);
    m_state = kStopped;
    stopControlChannel();
    KV_LOG_ERROR("cn2 auth failed, mode:%d, gameid:%d", static_cast<int>(m_mode), static_cast<int>(m_gameId));
}

// The token was refused, so the session connects again to the current server for a full login; the
// address index does not move.
void Cn2ControlSession::onReconnectFailed()
{
    setPathUp(false);
    m_state = kServerChange;
    connectServer();
    KV_LOG_WARN("cn2 token reconnect failed, control session reinit");
}

void Cn2ControlSession::onReconnectSuccess()
{
    setPathUp(true);
    m_state = kOnline;
    m_tickSeconds = 15;
    m_tickLimit = 4;
    KV_LOG_DEBUG("user reconnect success, mode:%d, gameid:%d", static_cast<int>(m_mode), static_cast<int>(m_gameId));
}

// Nothing is dialled here. A following reportEvent finds the session not online, keeps
// kServerChange and goes to the next address.
void Cn2ControlSession::onChangeServer()
{
    if (m_mode == kCn2DownloadMode) {
        setPathUp(false);
    }
    m_state = kServerChange;
}

void Cn2ControlSession::tunConnected(BufferPtr& /*buffer*/)
{
    KV_LOG_ERROR("cn2 has no tunConnected event");
}

void Cn2ControlSession::tunError(BufferPtr& /*buffer*/)
{
    KV_LOG_ERROR("cn2 has no tunError event");
}

// The base fills all four values, so the path's own password has to replace its one afterwards.
void Cn2ControlSession::getAuthInfo(std::string& user, std::string& password, uint32_t& method, std::string& gameArea)
{
    ControlSession::getAuthInfo(user, password, method, gameArea);
    password = m_env->settings.pathPassword;
}

void Cn2ControlSession::buildConnectOptions(OptionInfo& options, EndPointAdapter& first, EndPointAdapter& second)
{
    const uint8_t protocol = first.transportProtocol();
    const bool dns = first.port() == 53;
    addMtuAndTag(options, first);
    rewriteDnsDestination(options, first);
    addTlsFallbackOptions(options, protocol);
    // Only DNS among the UDP flows names its destination; the ICMP rewrite comes after it here.
    if (protocol != kUdp || dns) {
        options.addDestinationAddress(first.addressText(), first.port());
    }
    if (protocol == kIcmp && first.addressText() == "10.10.10.1") {
        first.setIpv4Address("127.0.0.1");
    }
    options.addOption8(option8Value());
    addSourceAddress(options, second);
}

} // namespace kvproxy
