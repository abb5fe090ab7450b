// HA relay group control session.
#include "session/HaProxyControlSession.h"

#include "client/clientSessionDelegator.h"
#include "common/FarloLog.h"

namespace kvproxy {

// The out tag is stored as m_area, which getAuthInfo later hands out as the game area.
HaProxyControlSession::HaProxyControlSession(clientSessionDelegator* delegator,
                                             std::shared_ptr<boost::asio::io_context> ioContext, uint32_t gameId,
                                             std::string outTag, uint32_t mode)
    : ControlSession(delegator, std::move(ioContext), gameId, mode), m_area(std::move(outTag))
{
    m_tickSeconds = 4;
    m_tickLimit = 5;
}

// Connects to the relay at the current index. The index survives a new list and returns to 0 only
// when out of range: index 2 stays with three addresses but becomes 0 with two.
void HaProxyControlSession::start(const std::vector<std::string>& addresses, const std::vector<uint16_t>& ports)
{
    if (addresses.empty() || ports.empty()) {
        KV_LOG_ERROR("hap address is nullptr");
        return;
    }
    // The session's own list may be passed in, and then there is nothing to copy.
    if (&addresses != &m_hap_addrs) {
        m_hap_addrs = addresses;
    }
    if (m_hap_index < 0 || static_cast<size_t>(m_hap_index) >= m_hap_addrs.size()) {
        m_hap_index = 0;
    }
    // Through the virtual entry, so a stand-in of the session is asked instead of a relay.
    start(m_hap_addrs[static_cast<size_t>(m_hap_index)], ports);
}

// Moves on to another relay after a reported failure; code 0 and a stopped session are ignored.
// start does not advance the index, so the first report after it selects the relay that start
// used, and each later report selects the next one.
void HaProxyControlSession::reportEvent(uint32_t code, const std::string& /*eventName*/)
{
    if (code == 0 || m_state == kStopped) {
        return;
    }
    m_state = m_state == kOnline ? kReconnecting : kServerChange;
    if (!m_hap_addrs.empty()) {
        if (m_hap_index < 0 || static_cast<size_t>(m_hap_index) >= m_hap_addrs.size()) {
            m_hap_index = 0;
        }
        try {
            setServerEndpoint(m_hap_addrs[static_cast<size_t>(m_hap_index)], serverPort());
        } catch (const std::exception& error) {
            KV_LOG_ERROR("ha proxy server address is wrong:%s", error.what());
        }
        // Advanced outside the try block, so an address that was refused is not selected again by
        // the next report.
        ++m_hap_index;
    }
    KV_LOG_DEBUG("reconnect to ha proxy server:%s, mode:%d, gameid:%d", serverAddress().c_str(),
                 static_cast<int>(m_mode), static_cast<int>(m_gameId));
    // The relay just selected is not tried when it is the last one: the walk never wraps around.
    if (static_cast<size_t>(m_hap_index) >= m_hap_addrs.size()) {
        stopControlChannel();
        KV_LOG_INFO("all hap control connect failed.");
        return;
    }
    try {
        // The qualified call skips the virtual entry that start goes through and connects to the
        // endpoint selected above.
        ControlSession::start(serverAddress(), m_controlPorts.ports());
    } catch (const std::exception& error) {
        KV_LOG_ERROR("ha proxy reconnect failed:%s", error.what());
    }
}

void HaProxyControlSession::onDataPortReady()
{
    // A missing TCP port is reported but does not stop the session from going online.
    if (m_dataPorts.tcp().empty()) {
        KV_LOG_ERROR("port unreachable, tcp port size:%d", static_cast<int>(m_dataPorts.tcp().size()));
        reportUseTls();
    }
    const std::string document = buildEventDocument(0, "AUTH_SUCCESS", "hap");
    if (m_delegator != nullptr) {
        m_delegator->uploadEvent(0, "ADDITIONAL_NODE_UPLOAD", document);
    }
    enterOnline();
    KV_LOG_DEBUG("user auth success, mode:%d, gameid:%d, area:%s, server:%s", static_cast<int>(m_mode),
                 static_cast<int>(m_gameId), m_area.c_str(), serverAddress().c_str());
}

void HaProxyControlSession::onForceOffline(uint32_t /*code*/)
{
    // Set before the channel is stopped, so an event reported while it goes down finds kStopped in
    // reportEvent and starts no reconnect.
    m_state = kStopped;
    stopControlChannel();
    KV_LOG_ERROR("hap force offline, mode:%d, gameid:%d", static_cast<int>(m_mode), static_cast<int>(m_gameId));
}

void HaProxyControlSession::onAuthFailed(uint32_t code, const std::string& message)
{
    // The same order as in onForceOffline: a refused login must not lead to a walk through the
    // other relays.
    m_state = kStopped;
    stopControlChannel();
    KV_LOG_ERROR("user auth failed, mode:%d, gameid:%d, errorCode:%d, message:%s", static_cast<int>(m_mode),
                 static_cast<int>(m_gameId), static_cast<int>(code), message.c_str());
}

// Tunnel events only leave a log line here; the session's state stays as it is.
void HaProxyControlSession::tunConnected(BufferPtr& /*buffer*/)
{
    KV_LOG_ERROR("ha proxy do not have tunConnected event");
}

void HaProxyControlSession::tunError(BufferPtr& /*buffer*/)
{
    KV_LOG_ERROR("ha proxy do not have tunError event");
}

void HaProxyControlSession::getAuthInfo(std::string& user, std::string& password, uint32_t& method,
                                        std::string& gameArea)
{
    // The base fills in all four values first. The password and area are then replaced, while the
    // user and method remain the base's; calling the base last could overwrite the replacements.
    ControlSession::getAuthInfo(user, password, method, gameArea);
    password = m_env->settings.pathPassword;
    gameArea = m_area;
}

} // namespace kvproxy
