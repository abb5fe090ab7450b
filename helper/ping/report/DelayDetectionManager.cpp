// The delay detection manager's life cycle and the run state the flow sessions' hooks work on.
#include "ping/report/DelayDetectionManager.h"

#include <algorithm>
#include <chrono>

#include <boost/asio/post.hpp>

#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/JsonValue.h"
#include "common/ip/IPv4Addr.h"

namespace kvproxy {

namespace {

// Client mode 2 hands flows over from another local component; there is no path to measure.
bool isHandOverMode()
{
    return Singleton<ClientConfigure>::instance()->m_mode == 2;
}

} // namespace

bool DelayDetectionManager::initConfig(const std::string& startText)
{
    if (isHandOverMode()) {
        return false;
    }
    auto conf = std::make_unique<DelayDetectionConf>();
    std::string reason;
    if (!DelayDetectionConf::parse(startText, *conf, reason)) {
        if (!reason.empty()) {
            KV_LOG_INFO("%s", reason.c_str());
        }
        KV_LOG_ERROR("parse delay detection config failed");
        m_conf.reset();
        return false;
    }
    m_conf = std::move(conf);
    m_running = false;
    m_detectionIndex = 0;
    m_gameServerDetectionCount = 0;
    m_hasRun = false;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    m_startTime = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    return true;
}

void DelayDetectionManager::setGameCustomConfig(const std::string& operationsText)
{
    rapidjson::Document document;
    parseConfigText(operationsText, document);
    if (document.HasParseError() || !document.IsObject()) {
        KV_LOG_ERROR("parse game custom config failed");
        return;
    }
    const JsonValue* gameId = json::member(document, "gameId");
    m_gameCustomConfigs[json::isUnsigned(gameId) ? gameId->GetUint() : 0] = operationsText;
}

const std::string* DelayDetectionManager::gameCustomConfig(uint32_t gameId) const
{
    auto it = m_gameCustomConfigs.find(gameId);
    return it == m_gameCustomConfigs.end() ? nullptr : &it->second;
}

bool DelayDetectionManager::start(std::shared_ptr<boost::asio::io_context> ioContext,
                                  std::shared_ptr<IntermediaryBase> hub)
{
    if (isHandOverMode() || !ioContext || !hub) {
        return false;
    }
    // A run timer left from an earlier engine belongs to that engine's loop, which the next line
    // may end: it goes first.
    if (m_runTimer) {
        m_runTimer->cancel();
        m_runTimer.reset();
    }
    m_ioContext = std::move(ioContext);
    m_hub = std::move(hub);
    m_runPending = true;
    boost::asio::post(*m_ioContext, [this] {
        // A stop before this step ran has already ended the start.
        if (!m_runPending || !m_ioContext) {
            return;
        }
        if (!m_runTimer) {
            m_runTimer = std::make_shared<boost::asio::steady_timer>(*m_ioContext);
        }
        m_runTimer->expires_after(kRunDelay);
        m_runTimer->async_wait([this](const boost::system::error_code& error) {
            if (!error && m_runPending) {
                m_runPending = false;
                run();
            }
        });
    });
    return true;
}

void DelayDetectionManager::run()
{
    m_hasRun = true;
    m_currentArea = Singleton<ClientConfigure>::instance()->defaultConfig().m_selectZoneFlag;
    // The gateway, public, detection-point, entry and exit-node measurements, the network-switch
    // check and the real-time report start here once their detectors exist.
    m_running = true;
}

std::string DelayDetectionManager::stop()
{
    if (isHandOverMode()) {
        return std::string();
    }
    std::string statistics;
    m_runPending = false;
    if (m_hasRun) {
        m_hasRun = false;
        resetDetection();
        // The statistics document is built from the archives of stopped detectors; none run yet.
    }
    if (m_runTimer) {
        m_runTimer->cancel();
        m_runTimer.reset();
    }
    return statistics;
}

void DelayDetectionManager::resetDetection()
{
    m_running = false;
    m_detectionIndex = 0;
    m_gameServerDetectionCount = 0;
    m_hub.reset();
    m_conf.reset();
    m_currentArea.clear();
    m_gameServerAddress.clear();
    m_gameServerDetectionAddress.clear();
    m_gameServersWithoutTarget.clear();
    m_detectionAddressCache.clear();
}

bool DelayDetectionManager::checkArea(const std::string& area) const
{
    if (area.empty()) {
        KV_LOG_DEBUG("check area failed,\"area\" is empty");
        return false;
    }
    if (!m_running) {
        KV_LOG_DEBUG("delay detection env not ready");
        return false;
    }
    if (area == m_currentArea) {
        return false;
    }
    KV_LOG_INFO("need now switch to %s area", area.c_str());
    return true;
}

void DelayDetectionManager::switchArea(const std::string& area, const EndPointAdapter& gameServer)
{
    KV_LOG_INFO("ready switch to area: %s", area.c_str());
    m_gameServerDetectionCount = 0;
    ++m_detectionIndex;
    // The detection points, entry and exit nodes and game servers of the old area would be stopped
    // and archived here and restarted for the new one.
    startGameServerDetection(gameServer, area);
    m_currentArea = area;
}

bool DelayDetectionManager::isWithoutTarget(const std::string& address) const
{
    return std::find(m_gameServersWithoutTarget.begin(), m_gameServersWithoutTarget.end(), address) !=
           m_gameServersWithoutTarget.end();
}

bool DelayDetectionManager::checkGameServer(const std::string& area, const EndPointAdapter& gameServer) const
{
    if (!m_running) {
        KV_LOG_DEBUG("check game server env not ready");
        return false;
    }
    const std::string address = gameServer.addressText();
    return !area.empty() && area == m_currentArea && !address.empty() && !isWithoutTarget(address) &&
           address != m_gameServerAddress;
}

void DelayDetectionManager::detectGameServer(const std::string& area, const EndPointAdapter& gameServer)
{
    KV_LOG_INFO("detection the game server: %s", gameServer.addressText().c_str());
    startGameServerDetection(gameServer, area);
}

void DelayDetectionManager::startGameServerDetection(const EndPointAdapter& gameServer, const std::string& area)
{
    const std::string address = gameServer.addressText();
    if (isWithoutTarget(address)) {
        return;
    }
    m_gameServerAddress = address;
    m_gameServerEndPoint = gameServer;
    auto cached = m_detectionAddressCache.find(address);
    if (cached == m_detectionAddressCache.end()) {
        // The search for a detection address (the server itself or a neighbour that answers
        // ICMP echo) starts here once it is built; until then the server waits for its result.
        return;
    }
    const std::optional<uint32_t> detection = IPv4::readAddress(cached->second);
    if (!detection) {
        return;
    }
    onDetectionDstSelected(true, std::make_shared<EndPointAdapter>(*detection, 0, 1, area, 0, 0), gameServer);
}

void DelayDetectionManager::onDetectionDstSelected(bool found, const std::shared_ptr<EndPointAdapter>& detectionAddress,
                                                   const EndPointAdapter& gameServer)
{
    const std::string address = gameServer.addressText();
    if (!found) {
        KV_LOG_ERROR("game server \"%s\" not found available detection target", address.c_str());
        if (!isWithoutTarget(address)) {
            m_gameServersWithoutTarget.push_back(address);
        }
        ++m_gameServerDetectionCount;
        return;
    }
    if (!detectionAddress) {
        KV_LOG_ERROR("invalid detection dest");
        return;
    }
    // The direct, tunnel and bypass game-server detectors start here once they are built.
    m_gameServerDetectionAddress = detectionAddress->addressText();
    m_detectionAddressCache[address] = m_gameServerDetectionAddress;
    ++m_gameServerDetectionCount;
}

} // namespace kvproxy
