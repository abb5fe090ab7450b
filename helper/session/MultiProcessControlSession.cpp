// Process-divert relay control session.
#include "session/MultiProcessControlSession.h"

#include "client/clientSessionDelegator.h"
#include "common/AsioTimer.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "session/AuthDelegator.h"
#include "session/PortProbe.h"

namespace kvproxy {

MultiProcessControlSession::MultiProcessControlSession(clientSessionDelegator* delegator,
                                                       std::shared_ptr<boost::asio::io_context> ioContext,
                                                       uint32_t gameId)
    : ControlSession(delegator, std::move(ioContext), gameId, 0)
{
    // The base constructor is given 0, so anything it derives from the mode sees 0; kMode applies
    // only from here on.
    m_mode = kMode;
}

MultiProcessControlSession::~MultiProcessControlSession()
{
    // A last resort for sessions that ended without a report. disconnect and stop both clear
    // m_delegator, so a flow that went through either is not reported a second time here.
    if (m_delegator != nullptr) {
        m_delegator->uploadDetailedEvent(m_lastErrorCode, "DISCONNECTED", static_cast<int>(m_gameId), std::string(),
                                         std::string());
    }
}

void MultiProcessControlSession::disconnect()
{
    if (m_delegator == nullptr) {
        return;
    }
    m_delegator->uploadDetailedEvent(m_lastErrorCode, "DISCONNECTED", static_cast<int>(m_gameId), std::string(),
                                     std::string());
    // Clearing the pointer makes this a one-time report: later calls return at the check above,
    // and reportEvent uploads nothing more.
    m_delegator = nullptr;
    m_lastErrorCode = 0;
}

void MultiProcessControlSession::reportEvent(uint32_t code, const std::string& eventName)
{
    // Stored before the upload because disconnect, called further down, sends m_lastErrorCode
    // along with its "DISCONNECTED" event. Code 0 leaves an earlier error in place.
    if (code != 0) {
        m_lastErrorCode = code;
    }
    if (m_delegator != nullptr) {
        m_delegator->uploadDetailedEvent(code, eventName, static_cast<int>(m_gameId), std::string(), std::string());
    }
    if (code == 0) {
        return;
    }
    // A nonzero code is final for the session. The delegator gets the event itself, then
    // "DISCONNECTED" with the same code, and after that nothing, since disconnect lets go of it.
    stopControlChannel();
    disconnect();
}

void MultiProcessControlSession::onForceOffline(uint32_t code)
{
    m_lastErrorCode = code;
    m_state = kStopped;
    // reportEvent replaces the raw code stored above with the shifted one. For code 12, both this
    // event and the "DISCONNECTED" that follows carry 300012.
    reportEvent(300000 + code, "FORCE_OFFLINE");
    KV_LOG_ERROR("user force offline, mode:%d, gameid:%d", static_cast<int>(m_mode), static_cast<int>(m_gameId));
}

void MultiProcessControlSession::onAuthFailed(uint32_t code, const std::string& /*message*/)
{
    m_lastErrorCode = code;
    m_state = kStopped;
    // Uploads the failure, stops the channel and detaches the delegator in one call, so the log
    // line below is the last step.
    reportEvent(code, "AUTH_FAILED");
    KV_LOG_ERROR("user auth failed, mode:%d, gameid:%d", static_cast<int>(m_mode), static_cast<int>(m_gameId));
}

void MultiProcessControlSession::stop()
{
    try {
        m_authDelegator.reset();
        // The terminate request is written before the channel closes; the channel is let go.
        closeChannel(true);
        m_handshake.reset();
        if (m_tickTimer) {
            m_tickTimer->halt();
            m_tickTimer.reset();
        }
        // A port probe left running would connect the stopped session again with its next answer.
        if (m_pingManager) {
            m_pingManager->stop();
            m_pingManager.reset();
        }
        m_intermediary.reset();
        m_channelConnected.store(false);
        m_state = kStopped;
        // After a failure that went through reportEvent the delegator is already null and nothing
        // is uploaded. After an ordinary run the code is 0, so one "DISCONNECTED" goes out and
        // reportEvent returns early; clearing m_delegator next keeps the destructor silent.
        reportEvent(m_lastErrorCode, "DISCONNECTED");
        m_delegator = nullptr;
        KV_LOG_DEBUG("control session stop, mode:%d, gameid:%d", static_cast<int>(m_mode), static_cast<int>(m_gameId));
    } catch (const std::exception& error) {
        // An exception skips the rest of the teardown. If m_delegator was not cleared by then, the
        // destructor still uploads "DISCONNECTED".
        KV_LOG_ERROR("control session stop error:%s, mode:%d", error.what(), static_cast<int>(m_mode));
    }
}

void MultiProcessControlSession::tunConnected(BufferPtr& /*buffer*/)
{
    KV_LOG_ERROR("multi process has no tunConnected event");
}

void MultiProcessControlSession::tunError(BufferPtr& /*buffer*/)
{
    KV_LOG_ERROR("multi process has no tunError event");
}

void MultiProcessControlSession::getAuthInfo(std::string& user, std::string& password, uint32_t& method,
                                             std::string& gameArea)
{
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    user = buildCredentials();
    method = 6;
    password = config->m_authData;
    // The game area comes from the configuration of this session's game.
    gameArea = config->getGameConfig(m_gameId).m_gameArea;
}

std::string MultiProcessControlSession::buildCredentials()
{
    const ClientConfigure* config = Singleton<ClientConfigure>::instance();
    // The order of the four fields is fixed. User "ann", client type 2, game 15 and m_sn "X1" give
    // "ann&2&15&X1".
    return config->m_username + "&" + std::to_string(config->m_clientType) + "&" + std::to_string(m_gameId) + "&" +
           config->m_sn;
}

void MultiProcessControlSession::onDataPortReady()
{
    checkDataPorts(false);
    recordConnectedPort();
    enterOnline();
    startMtuDetection();
    // Reported last, once the port is recorded and the session is online. Code 0 keeps the channel
    // and the delegator in place for later events.
    reportEvent(0, "CONNECTED");
    KV_LOG_DEBUG("user auth success, mode:%d, gameid:%d", static_cast<int>(m_mode), static_cast<int>(m_gameId));
}

} // namespace kvproxy
