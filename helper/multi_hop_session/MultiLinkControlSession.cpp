/*
 * Keeps one extra link logged in on behalf of a main session. The main session's connect id is
 * stored at start and written into the login message when that is composed. Events leave by two
 * ways: uploadLinkEvent only tells the delegator, while reportEvent also connects again after a
 * non-zero code. The final outcomes, a forced offline and a failed login, therefore use the first
 * way and set kStopped, which also keeps a later reportEvent from reviving the link.
 */
#include "multi_hop_session/MultiLinkControlSession.h"

#include "client/clientSessionDelegator.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"

namespace kvproxy {

MultiLinkControlSession::MultiLinkControlSession(clientSessionDelegator* delegator,
                                                 std::shared_ptr<boost::asio::io_context> ioContext, uint32_t gameId,
                                                 uint32_t mode, const std::string& area)
    : HopControlSession(delegator, std::move(ioContext), gameId, mode)
{
    m_area = area;
}

void MultiLinkControlSession::start(const std::string& address, const std::vector<uint16_t>& ports,
                                    const std::string& mainConnectId)
{
    if (address.empty() || ports.empty()) {
        KV_LOG_ERROR("multilink address is nullptr");
        return;
    }
    // Stored before the base start, because composeConnectInfo reads it for the login.
    m_mainConnectId = mainConnectId;
    HopControlSession::start(address, ports);
}

void MultiLinkControlSession::tunConnected(BufferPtr&)
{
    KV_LOG_ERROR("multilink do not have tunConnected event");
}

void MultiLinkControlSession::tunError(BufferPtr&)
{
    KV_LOG_ERROR("multilink do not have tunError event");
}

void MultiLinkControlSession::uploadLinkEvent(uint32_t code, const std::string& name)
{
    if (m_delegator != nullptr) {
        m_delegator->uploadEvent(code, "MULTI_LINK_AREA_TRYACC_EVENT", buildEventDocument(code, name, "multiLink"));
    }
}

void MultiLinkControlSession::onForceOffline(uint32_t cause)
{
    // Only mode 12 uploads this event. Cause 5 gives 300005, and a cause of 0 is reported as
    // 303010.
    if (m_mode == 12) {
        uploadLinkEvent(cause != 0 ? 300000 + cause : 303010, "FORCE_OFFLINE");
    }
    m_state = kStopped;
    stopControlChannel();
    KV_LOG_ERROR("multilink force offline, mode:%d, gameid:%d", static_cast<int>(m_mode), static_cast<int>(m_gameId));
}

void MultiLinkControlSession::onAuthFailed(uint32_t code, const std::string& message)
{
    m_state = kStopped;
    stopControlChannel();
    uploadLinkEvent(code + 200000, "AUTH_FAILED");
    KV_LOG_ERROR("multilink user auth failed, mode:%d, gameid:%d, errorCode:%d, message:%s", static_cast<int>(m_mode),
                 static_cast<int>(m_gameId), static_cast<int>(code + 200000), message.c_str());
}

void MultiLinkControlSession::reportEvent(uint32_t code, const std::string& name)
{
    uploadLinkEvent(code, name);
    // A connected link goes to kReconnecting and any other to kFreshLogin, except a stopped one,
    // which stays stopped. After a keep-alive timeout checkTimeout has already set kReconnecting
    // without an event, so the next timeout arrives here with 202012 and moves the link on to
    // kFreshLogin.
    if (code != 0 && m_state != kStopped) {
        m_state = m_state == kConnected ? kReconnecting : kFreshLogin;
        KV_LOG_DEBUG("reconnect to multilink proxy server:%s, mode:%d, gameid:%d", serverAddress().c_str(),
                     static_cast<int>(m_mode), static_cast<int>(m_gameId));
        connectServer();
    }
}

void MultiLinkControlSession::changeServer()
{
    if (m_mode == 12) {
        uploadLinkEvent(303011, "CHANGE_SERVER");
    }
    // No connection is made here; with the tick timer running, the next onPeriodic finds
    // kFreshLogin and calls connectServer.
    m_state = kFreshLogin;
}

void MultiLinkControlSession::composeConnectInfo()
{
    // The connect message has to exist already, since this step only adds the link's own fields to
    // it.
    if (!m_connect) {
        KV_LOG_ERROR("compose connect info failed.");
        return;
    }
    ControlChannelProtocol::ConnectInfo* info = m_connect->mutable_connect_info();
    info->set_connect_id(m_mainConnectId);
    info->set_spare_2(false);
    info->set_keep_time(1800);
}

void MultiLinkControlSession::fillUserShuntIdentifier()
{
    putAreaAsShunt();
}

void MultiLinkControlSession::fillUserAuthToken()
{
    putSavedToken();
}

void MultiLinkControlSession::onConnected()
{
    // The result is not used, so MTU detection below starts on every connect.
    beginConnected();
    m_state = kConnected;
    KV_LOG_DEBUG("MultiLinkControlSession::onConnected %s  ", m_guid.c_str());
    // The heartbeat settings go first because startTickTimer computes the period from the interval
    // just once.
    applyHeartBeatSettings();
    startTickTimer();
    startMtuDetection();
    uploadLinkEvent(0, "AUTH_SUCCESS");
    KV_LOG_DEBUG("multilink user auth success, mode:%d, gameid:%d, server:%s, area:%s", static_cast<int>(m_mode),
                 static_cast<int>(m_gameId), serverAddress().c_str(), m_area.c_str());
}

void MultiLinkControlSession::onMtuDetected(uint16_t mtu)
{
    // The callback is optional; when set, it hears the new value before this link stores it and
    // registers its UDP tunnel.
    if (m_mtuCallback) {
        m_mtuCallback(mtu);
    }
    m_mtu = mtu;
    registerUdpTunnel();
    KV_LOG_DEBUG("mtu detection:%d, mode:%d", static_cast<int>(m_mtu), static_cast<int>(m_mode));
}

} // namespace kvproxy
