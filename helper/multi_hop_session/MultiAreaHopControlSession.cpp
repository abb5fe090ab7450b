/*
 * Runs the login and the connected phase of a hop session for a single area. Success, a failed
 * login and a forced offline all end in reportEvent, which uploads the event and, for a non-zero
 * code, stops the control channel. The two failure paths set kStopped before they report, so the
 * state is already final when the delegator hears of it. Once connected, the session starts its
 * extra links from its own chains.
 */
#include "multi_hop_session/MultiAreaHopControlSession.h"

#include "client/clientSessionDelegator.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"

namespace kvproxy {

MultiAreaHopControlSession::MultiAreaHopControlSession(clientSessionDelegator* delegator,
                                                       std::shared_ptr<boost::asio::io_context> ioContext,
                                                       uint32_t gameId, const std::string& area)
    : HopControlSession(delegator, std::move(ioContext), gameId, 0)
{
    // Replaces the mode 0 that was passed to the base constructor.
    m_mode = 7;
    m_area = area;
    m_heartBeatInterval = 4;
    m_heartBeatMaxTimes = 5;
}

void MultiAreaHopControlSession::tunConnected(BufferPtr&)
{
    KV_LOG_ERROR("multi area hop do not have tunConnected event");
}

void MultiAreaHopControlSession::tunError(BufferPtr&)
{
    KV_LOG_ERROR("multi area hop do not have tunError event");
}

void MultiAreaHopControlSession::reportEvent(uint32_t code, const std::string& name)
{
    if (m_delegator != nullptr) {
        m_delegator->uploadEvent(code, "MULTI_LINK_AREA_TRYACC_EVENT", buildEventDocument(code, name, "multiLink"));
    }
    // Code 0 reports success and must leave the channel running.
    if (code != 0) {
        stopControlChannel();
    }
}

void MultiAreaHopControlSession::onForceOffline(uint32_t cause)
{
    m_state = kStopped;
    // The offset keeps causes apart from login failures, which start at 200000: cause 3010 is
    // reported as 303010.
    reportEvent(cause + 300000, "FORCE_OFFLINE");
    KV_LOG_ERROR("hop multi area user force offline, mode:%d, gameid:%d, area:%s", static_cast<int>(m_mode),
                 static_cast<int>(m_gameId), m_area.c_str());
}

void MultiAreaHopControlSession::onAuthFailed(uint32_t code, const std::string& message)
{
    m_state = kStopped;
    reportEvent(code + 200000, "AUTH_FAILED");
    KV_LOG_ERROR("hop multi area user auth failed, mode:%d, gameid:%d, code:%d, message:%s", static_cast<int>(m_mode),
                 static_cast<int>(m_gameId), static_cast<int>(code + 200000), message.c_str());
}

void MultiAreaHopControlSession::startMultiLinkSession()
{
    // Without chains no extra link is started; the error is logged only when the connect message
    // is missing as well.
    if (m_nodeEntries.empty()) {
        if (!m_connect) {
            KV_LOG_ERROR("connect info is nullptr, start multi link session failed.");
        }
        return;
    }
    // A copy: each extra link gets the same chains.
    const std::vector<LinkPath> chains = m_nodeEntries;
    startLinkSessions(chains, "startMultiAreaLinkSession:%s", "multiAreaLink hop info:%s");
}

void MultiAreaHopControlSession::fillUserShuntIdentifier()
{
    putAreaAsShunt();
}

void MultiAreaHopControlSession::fillUserAuthToken()
{
    putSavedToken();
}

void MultiAreaHopControlSession::onConnected()
{
    // The MTU probe and the extra links depend on beginConnected's answer, while the steps after
    // this block run on every connect.
    if (beginConnected()) {
        startMtuDetection();
        startMultiLinkSession();
    }
    m_state = kConnected;
    // Must come before startTickTimer, which reads the heartbeat interval once to fix the timer's
    // period.
    applyHeartBeatSettings();
    startTickTimer();
    reportEvent(0, "AUTH_SUCCESS");
    KV_LOG_DEBUG("hop multi area user auth success, mode:%d, gameid:%d, area:%s, server:%s", static_cast<int>(m_mode),
                 static_cast<int>(m_gameId), m_area.c_str(), serverAddress().c_str());
}

} // namespace kvproxy
