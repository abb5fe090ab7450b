// Relay control session: the periodic tick, the keep-alive watchdog and the reconnect retry.
#include "common/AsioTimer.h"
#include "common/FarloLog.h"
#include "session/AuthDelegator.h"
#include "session/ControlSession.h"
#include "session/PortProbe.h"
#include "session/TunnelFactory.h"

namespace kvproxy {

// A repeating timer drives the session. Each tick onPeriodic first does the work of the current
// state, then onTick counts ticks without a sign of life and reports or changes state past
// m_tickLimit. Going online and the heartbeat methods set that count back to 0. The period is read
// from m_tickSeconds only here, so a new value waits for the next start, while a new m_tickLimit
// counts at once.
void ControlSession::startTickTimer()
{
    if (m_tickTimer) {
        m_tickTimer->halt();
    }
    auto timer = std::make_shared<AsioTimer>(*m_ioContext);
    m_tickTimer = timer;
    const AsioClock::duration period(static_cast<AsioClock::rep>(m_tickSeconds) * m_env->settings.ticksPerSecond);
    // The repeating wait holds the timer until halted, and the session weakly.
    timer->async_wait_times(period, [weak = weakSelf(), timer] {
        auto session = weak.lock();
        if (session && !timer->isHalted()) {
            session->onPeriodic();
        }
    });
}

void ControlSession::onPeriodic()
{
    switch (m_state) {
    case kConnecting:
    case kServerChange:
        try {
            start(serverAddress(), m_controlPorts.ports());
        } catch (const std::exception& error) {
            KV_LOG_ERROR("restart control session failed:%s, mode:%d", error.what(), static_cast<int>(m_mode));
        }
        break;
    case kAuthenticating:
        // A data-port probe that ended without taking the session online (it had no port to
        // probe) starts over. The control-port probe has ended too while a login is under way:
        // that login goes on.
        if (m_pingManager && m_dataProbe && m_pingManager->isFinish()) {
            // Needed before start: onControlPortResult drops a Connect result unless the state is
            // kConnecting or kServerChange.
            m_state = kConnecting;
            try {
                start(serverAddress(), m_controlPorts.ports());
            } catch (const std::exception& error) {
                KV_LOG_ERROR("restart control session failed:%s, mode:%d", error.what(), static_cast<int>(m_mode));
            }
        }
        break;
    case kOnline:
        if (m_authDelegator) {
            m_authDelegator->sendHeartbeat();
        }
        break;
    case kReconnecting:
        retryConnect();
        break;
    default:
        break;
    }
    onTick();
    // An expired detection is cancelled first and released on a later tick, once it reports itself
    // closed.
    if (m_mtuSession && m_mtuSession->isExpired()) {
        if (m_mtuSession->isClosed()) {
            m_mtuSession.reset();
        } else {
            m_mtuSession->cancel();
        }
    }
}

void ControlSession::onTick()
{
    // With m_tickLimit 5 the count climbs from 0 to 6 over six ticks and the seventh acts, about
    // 70 seconds at a 10-second period.
    if (m_tickCount <= m_tickLimit) {
        ++m_tickCount;
        return;
    }
    m_tickCount = 0;
    const uint32_t connectingCode = m_channelConnected.load() ? 202017 : 202016;
    switch (m_state) {
    case kConnecting:
        reportEvent(connectingCode, "CONNECTING_TIMEOUT");
        break;
    case kOnline:
        KV_LOG_ERROR("keep alive timeout, mode:%d", static_cast<int>(m_mode));
        // The state's work for this tick is already done, so the first retry comes with the next
        // tick or from a quick reconnect.
        m_state = kReconnecting;
        break;
    case kReconnecting:
    case kServerChange:
    case kReauthenticating:
        KV_LOG_ERROR("reconnect to server timeout, mode:%d", static_cast<int>(m_mode));
        reportEvent(202012, "CONNECTED_TIMEOUT");
        break;
    case kPaused:
        KV_LOG_ERROR("pause timeout, mode:%d", static_cast<int>(m_mode));
        reportEvent(connectingCode, "CONNECTING_TIMEOUT");
        break;
    default:
        break;
    }
}

// Prefers a control port that answered and falls back to TLS when none is listed. Without an
// endpoint either, nothing is tried until the next tick.
void ControlSession::retryConnect()
{
    m_tickSeconds = 10;
    m_tickLimit = 5;
    if (!m_controlPorts.empty()) {
        connectServer();
    } else if (m_serverEndpoint) {
        startTls(serverAddress());
    }
}

void ControlSession::scheduleQuickReconnect()
{
    if (m_reconnectTimer && !m_reconnectTimer->isHalted()) {
        return; // one is due already
    }
    auto timer = std::make_shared<AsioTimer>(*m_ioContext);
    m_reconnectTimer = timer;
    // This many engine ticks make one second, or less where tests shorten the unit.
    timer->expires_after(AsioClock::duration(m_env->settings.ticksPerSecond));
    timer->async_wait([weak = weakSelf(), timer](const boost::system::error_code& error) {
        auto session = weak.lock();
        if (error || !session || timer->isHalted()) {
            return;
        }
        // Halted before the attempt, so that a failing attempt can schedule the next one past the
        // check at the top.
        timer->halt();
        // The state is read again because the session may have moved on while the timer ran.
        if (session->m_state == kReconnecting) {
            session->retryConnect();
        } else if (session->m_state == kServerChange) {
            session->connectServer();
        }
    });
}

void ControlSession::updateHeartBeat()
{
    m_tickCount = 0;
}

void ControlSession::onHeartbeat()
{
    m_tickCount = 0;
}

void ControlSession::setKeepAlive(uint32_t interval, uint32_t count)
{
    // A relay announcing a period of 0 would make the tick spin on the engine thread.
    m_tickSeconds = interval == 0 ? 1 : interval;
    m_tickLimit = count;
}

} // namespace kvproxy
