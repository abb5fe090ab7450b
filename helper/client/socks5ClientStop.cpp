// Engine client: the stop sequence, its two reports, the shell's stop request and the
// de-initialisation.
#include <exception>
#include <functional>

#include <boost/asio/post.hpp>
#include <rapidjson/document.h>

#include "client/DataProcessDelegator.h"
#include "client/DivertStarter.h"
#include "client/InputManager.h"
#include "client/Intermediary.h"
#include "client/ProcessDivertController.h"
#include "client/socks5Client.h"
#include "common/AsioTimer.h"
#include "common/ClientConfigure.h"
#include "common/EventUpLoad.h"
#include "common/FarloLog.h"
#include "common/JsonLookup.h"
#include "common/JsonValue.h"
#include "http/SuperProxyStart.h"
#include "management/SessionInfoManager.h"
#include "ping/ProcessingHandlerManager.h"
#include "ping/report/DelayDetectionManager.h"
#include "ratelimit/RateLimiterManager.h"
#include "session/ControlBase.h"
#include "session/ControlSessionManager.h"
#include "session/LocalControlSession.h"

namespace kvproxy {

// Only queues the stop on the engine loop and returns before it is done; a caller that has to wait
// can use the waitingToStop command of registerCallback.
void socks5Client::requestStop()
{
    KV_LOG_INFO("receive stop action");
    std::shared_ptr<boost::asio::io_context> io = sharedIoContext();
    if (io && !io->stopped()) {
        boost::asio::post(*io, [this] { stop(); });
        return;
    }
    KV_LOG_INFO("already stopped");
}

void socks5Client::stop()
{
    KV_LOG_INFO("socks5Client::stop");
    runStopSteps();
}

// The order matters: the reports go out before the data behind them is reset, and the loop is
// stopped only after the parts that work on it. Objects are mostly stopped but kept; deInitial
// releases them.
void socks5Client::runStopSteps()
{
    // Each step runs whatever the one before it did: a failing step is logged and the sequence
    // goes on, so the loop is always stopped and nothing stays half set up.
    auto step = [](const std::function<void()>& body) {
        try {
            body();
        } catch (const std::exception& error) {
            KV_LOG_ERROR("stop proxy failed, message:%s", error.what());
        }
    };
    step([this] {
        DelayDetectionManager* detection = Singleton<DelayDetectionManager>::instance();
        if (!detection->isEnable()) {
            return;
        }
        const std::string statistics = detection->stop();
        if (!statistics.empty()) {
            KV_LOG_DEBUG("stat result: %s", statistics.c_str());
            uploadEvent(0, "DELAY_DETECTION_RES", statistics);
        }
    });
    step([this] {
        closeControlSocketPair();
        closeDotSocketPair();
    });
    // Halted but not released, so their repeating callbacks end here while deInitial drops the
    // pointers.
    step([this] {
        for (std::shared_ptr<AsioTimer>* timer : {&m_cn2DownloadTimer, &m_speedTimer}) {
            if (*timer) {
                (*timer)->halt();
            }
        }
    });
    step([this] {
        if (m_processor) {
            m_processor->deinitial();
        }
    });
    // Reads the packet information from SessionInfoManager, so it has to run before that manager
    // is reset further down.
    step([this] { uploadAccStopInfo(); });
    step([this] {
        if (m_httpManager) {
            m_httpManager->deinitial();
        }
    });
    step([this] {
        if (m_vpnControlManager) {
            m_vpnControlManager->stop();
        }
    });
    // Each manager gets a step of its own, so one that throws does not keep the rest from being
    // stopped.
    forEachManager([&](ControlSessionManager& manager) { step([&manager] { manager.stop(); }); });
    step([this] {
        if (m_intermediary) {
            m_intermediary->clear();
        }
    });
    step([this] {
        if (m_inputManager) {
            m_inputManager->stop();
        }
    });
    step([] { Singleton<RateLimiterManager>::instance()->clear(); });
    // stop() makes the loop return without running the handlers still queued. It does not
    // interrupt the handler that is running, so the steps below are still carried out when this
    // sequence runs on the loop.
    step([this] {
        m_work.reset();
        if (m_ioContext && !m_ioContext->stopped()) {
            m_ioContext->stop();
        }
    });
    step([] { Singleton<SuperProxyStart>::resetInstance(); });
    step([] { Singleton<SessionInfoManager>::instance()->reset(); });
    step([this] { Singleton<ClientConfigure>::instance()->getGameConfig(m_gameId).reset(); });
    step([] { Singleton<ProcessingHandlerManager>::instance()->clear(); });
}

// Without packet information the summary is an empty object, and it is still reported as long as
// its text is not empty.
void socks5Client::uploadAccStopInfo()
{
    rapidjson::Document summary(rapidjson::kObjectType);
    const std::string bt = Singleton<SessionInfoManager>::instance()->btPacketsInfo();
    if (!bt.empty()) {
        rapidjson::Document parsed;
        parseConfigText(bt, parsed);
        // A deep copy into the allocator of summary. The values in parsed belong to its own
        // allocator, which is gone at the end of this block, before the summary is written out.
        summary.AddMember("btPacketInfo", rapidjson::Value(parsed, summary.GetAllocator()), summary.GetAllocator());
    }
    const std::string text = json::writeCompact(summary);
    if (!text.empty()) {
        KV_LOG_DEBUG("upload acc stop info messge:%s", text.c_str());
        uploadEvent(0, "ACC_STOP_INFO", text);
    }
}

// Releases what runStopSteps leaves in place. It neither stops the loop nor waits for it, so the
// loop must have returned before this is called; otherwise a handler could use members while they
// are being reset.
void socks5Client::deInitial()
{
    KV_LOG_INFO("receive deInitial action");
    m_socketCallback = nullptr;
    m_cn2Callback = nullptr;
    m_hostCallback = nullptr;
    m_domainActionCallback = nullptr;
    m_dnsRouteCallback = nullptr;
    if (m_divertStarter) {
        m_divertStarter->clear();
    }
    m_processorStarted.exchange(false);
    m_controlSessionManagers.clear();
    m_vpnControlManager.reset();
    m_localControlSession.reset();
    m_inputManager.reset();
    m_processor.reset();
    m_httpManager.reset();
    m_intermediary.reset();
    m_cn2DownloadTimer.reset();
    m_speedTimer.reset();
    if (m_processDivert) {
        // The controller itself is kept, so its links to the processor, hub and local control
        // session are cleared. They would otherwise outlast the release above.
        m_processDivert->setProcessor(nullptr);
        m_processDivert->setHub(nullptr);
        m_processDivert->setLocalControl(nullptr);
        m_processDivert->clear();
    }
    {
        // sendControlMessage copies the pointer under this lock. A copy taken just before keeps
        // the pipe alive until that send returns.
        std::lock_guard<std::mutex> lock(m_sharedMutex);
        m_controlPipe.reset();
    }
    // Comes after the sessions, timers and pipe are released, because asio objects must not
    // outlive the io_context they were built on.
    setIoContext(nullptr);
    Singleton<EventUpLoad>::instance()->clearCallbacks();
    // Late in the sequence, so the releases above can still write to the log.
    Singleton<FarloLog>::instance()->shutdown();
    Singleton<ClientConfigure>::instance()->reset();
}

} // namespace kvproxy
