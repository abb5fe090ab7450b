// Hook-mode relay control session.
#include "session/HookControlSession.h"

#include <boost/asio/post.hpp>

#include "common/FarloLog.h"

namespace kvproxy {

void HookControlSession::onAuthSuccess()
{
    dataPortDetection();
}

void HookControlSession::reportEvent(uint32_t code, const std::string& eventName)
{
    if (code == 0) {
        ControlSession::reportEvent(code, eventName);
        return;
    }
    // Nothing reaches the engine client: the channel is simply made again, after this report.
    // A session stopped (or let go) before the post runs is not connected again: a new channel's
    // read loop would hold it for good.
    boost::asio::post(*m_ioContext, [weak = weakSelf()] {
        auto session = std::static_pointer_cast<HookControlSession>(weak.lock());
        if (session && session->state() != kStopped) {
            session->connectServer();
        }
    });
}

void HookControlSession::onDataPortReady()
{
    checkDataPorts(true);
    recordConnectedPort();
    enterOnline();
    startMtuDetection();
    KV_LOG_INFO("user auth success, mode:%d, gameid:%d, server:%s", static_cast<int>(m_mode),
                static_cast<int>(m_gameId), serverAddress().c_str());
}

} // namespace kvproxy
