// Control session of one extra area.
#include "session/MultiAreaControlSession.h"

#include "client/clientSessionDelegator.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "session/ControlEventDocument.h"

namespace kvproxy {

MultiAreaControlSession::MultiAreaControlSession(clientSessionDelegator* delegator,
                                                 std::shared_ptr<boost::asio::io_context> ioContext, uint32_t gameId,
                                                 std::string area)
    : ControlSession(delegator, std::move(ioContext), gameId, kMode)
{
    // This one name serves as the game area at login and as the area in each event document.
    m_name = std::move(area);
    m_tickSeconds = 4;
    m_tickLimit = 5;
}

std::string MultiAreaControlSession::buildAreaDocument(uint32_t code, const std::string& eventName) const
{
    return controlEventDocument("multiArea", eventName, code, serverAddress(), &m_name);
}

void MultiAreaControlSession::reportEvent(uint32_t code, const std::string& eventName)
{
    if (m_delegator != nullptr) {
        // The specific event name does not reach the delegator as the name; it survives only
        // inside the document. "AUTH_SUCCESS" with code 0, for example, is uploaded as
        // "MULTI_AREA_QUALITY_EVENT".
        const std::string name =
            eventName == "CONNECTING_TIMEOUT" ? "MULTI_AREA_TRYACC_EVENT" : "MULTI_AREA_QUALITY_EVENT";
        m_delegator->uploadDetailedEvent(code, name, static_cast<int>(m_gameId), serverAddress(),
                                         buildAreaDocument(code, eventName));
    }
    // Runs even without a delegator: any nonzero code stops the channel, whether or not it could
    // be reported. Code 0 marks a plain notice and leaves the channel running.
    if (code != 0) {
        stopControlChannel();
    }
}

void MultiAreaControlSession::onForceOffline(uint32_t code)
{
    // Set before reportEvent, because that call stops the channel and code run by the stop should
    // already find the session stopped.
    m_state = kStopped;
    // The offset keeps relay terminate codes apart from others: code 12 is reported as 300012. The
    // sum is nonzero for ordinary codes, so the channel is stopped as well.
    reportEvent(300000 + code, "FORCE_OFFLINE");
    KV_LOG_ERROR("user force offline, mode:%d, gameid:%d, area:%s", static_cast<int>(m_mode),
                 static_cast<int>(m_gameId), m_name.c_str());
}

void MultiAreaControlSession::onAuthFailed(uint32_t code, const std::string& message)
{
    m_state = kStopped;
    // The code is passed on without an offset, since it already arrives in the 200000 range; the
    // message goes only to the log.
    reportEvent(code, "AUTH_FAILED");
    KV_LOG_ERROR("user auth failed, mode:%d, gameid:%d, errorCode:%d, message:%s", static_cast<int>(m_mode),
                 static_cast<int>(m_gameId), static_cast<int>(code), message.c_str());
}

void MultiAreaControlSession::getAuthInfo(std::string& user, std::string& password, uint32_t& method,
                                          std::string& gameArea)
{
    user = buildCredentials();
    password = Singleton<ClientConfigure>::instance()->m_authData;
    method = 6;
    gameArea = m_name;
}

void MultiAreaControlSession::onDataPortReady()
{
    checkDataPorts(false);
    // The session goes online before success is reported, so a delegator reacting to the event
    // finds it online.
    enterOnline();
    reportEvent(0, "AUTH_SUCCESS");
    startMtuDetection();
    KV_LOG_DEBUG("user auth success, mode:%d, gameid:%d, area:%s, server:%s", static_cast<int>(m_mode),
                 static_cast<int>(m_gameId), m_name.c_str(), serverAddress().c_str());
}

void MultiAreaControlSession::tunConnected(BufferPtr& /*buffer*/)
{
    KV_LOG_ERROR("multi area do not have tunConnected event");
}

void MultiAreaControlSession::tunError(BufferPtr& /*buffer*/)
{
    KV_LOG_ERROR("multi area do not have tunError event");
}

} // namespace kvproxy
