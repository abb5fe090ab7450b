// Hop control session: the periodic tick that retries the connection, sends heartbeats, raises the
// timeouts and retires the MTU probe's flow.
#include "common/AsioTimer.h"
#include "common/FarloLog.h"
#include "multi_hop_session/HopControlSession.h"
#include "session/FlowSession.h"
#include "session/SessionClock.h"

namespace kvproxy {

void HopControlSession::startTickTimer()
{
    // Replacing m_tickTimer alone could leave the old callback running onPeriodic beside the new
    // one, so the old timer is halted first.
    if (m_tickTimer) {
        m_tickTimer->halt();
    }
    auto timer = std::make_shared<AsioTimer>(*m_ioContext);
    m_tickTimer = timer;
    m_tickCount = 0;
    // A node announcing an interval of 0 would make the tick spin on the engine thread.
    const uint32_t seconds = m_heartBeatInterval == 0 ? 1 : m_heartBeatInterval;
    const AsioClock::duration period(static_cast<AsioClock::rep>(seconds) * m_env->settings.ticksPerSecond);
    // The callback holds the session weakly, so a running timer does not keep it alive. It asks
    // its own timer whether it is halted, because m_tickTimer may already point to a newer one.
    timer->async_wait_times(period, [weak = weakSelf(), timer] {
        auto session = weak.lock();
        if (session && !timer->isHalted()) {
            session->onPeriodic();
        }
    });
}

void HopControlSession::onPeriodic()
{
    switch (m_state) {
    case kConnecting:
    case kFreshLogin:
        connectServer();
        break;
    case kLoginSent:
        m_state = kConnecting;
        connectServer();
        break;
    case kConnected:
        sendControlMessage(hop::buildFrame(hop::kFrameHeartbeat, {}));
        break;
    case kReconnecting:
        m_heartBeatInterval = 5;
        m_heartBeatMaxTimes = 5;
        connectServer();
        break;
    default:
        break;
    }
    checkTimeout();
    retireMtuSession();
}

// Counts calls and acts on the one that finds the count above the maximum. With
// m_heartBeatMaxTimes at 5 and a count of 0, six calls raise it to 6, and the seventh resets it
// and looks at the state.
void HopControlSession::checkTimeout()
{
    if (m_tickCount <= m_heartBeatMaxTimes) {
        ++m_tickCount;
        return;
    }
    m_tickCount = 0;
    switch (m_state) {
    case kConnecting:
        reportEvent(202010, "CONNECTING_TIMEOUT");
        break;
    case kConnected:
        KV_LOG_ERROR("keep alive timeout");
        // Only the state changes here; the next tick's onPeriodic sees kReconnecting and connects
        // again.
        m_state = kReconnecting;
        break;
    case kReconnecting:
    case kFreshLogin:
    case kFreshLoginSent:
        KV_LOG_ERROR("reconnect to server timeout, area:%s", m_area.c_str());
        reportEvent(202012, "CONNECTED_TIMEOUT");
        break;
    case kPaused:
        KV_LOG_ERROR("pause timeout");
        reportEvent(202010, "CONNECTED_TIMEOUT");
        break;
    default:
        break;
    }
}

// A flow that is still open takes two passes: the first cancels it but keeps the pointer, and a
// later tick that finds it closed lets it go.
void HopControlSession::retireMtuSession()
{
    if (!m_mtuSession || !m_mtuSession->isExpired(sessionClock())) {
        return;
    }
    if (m_mtuSession->isClosed()) {
        m_mtuSession->close();
        m_mtuSession.reset();
    } else {
        m_mtuSession->cancel();
    }
}

} // namespace kvproxy
