// Taking the delay detection configuration.
#include "ping/report/DelayDetectionManager.h"

#include <chrono>

#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/JsonValue.h"

namespace kvproxy {

bool DelayDetectionManager::initConfig(const std::string& startText)
{
    // Client mode 2 hands flows over from another local component; there is no path to measure.
    if (Singleton<ClientConfigure>::instance()->m_mode == 2) {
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

void DelayDetectionManager::start(std::shared_ptr<boost::asio::io_context> ioContext,
                                  std::shared_ptr<IntermediaryBase> hub)
{
    m_ioContext = std::move(ioContext);
    m_hub = std::move(hub);
}

std::string DelayDetectionManager::stop()
{
    m_ioContext.reset();
    m_hub.reset();
    return std::string();
}

// No detector runs in this build, so no area is being measured: the hooks never ask for a
// switch or a new game server.
bool DelayDetectionManager::checkArea(const std::string& area) const
{
    if (area.empty()) {
        KV_LOG_DEBUG("check area failed,\"area\" is empty");
        return false;
    }
    KV_LOG_DEBUG("delay detection env not ready");
    return false;
}

void DelayDetectionManager::switchArea(const std::string& area, const EndPointAdapter& /*gameServer*/)
{
    KV_LOG_INFO("need now switch to %s area", area.c_str());
}

bool DelayDetectionManager::checkGameServer(const std::string& /*area*/, const EndPointAdapter& /*gameServer*/) const
{
    KV_LOG_DEBUG("check game server env not ready");
    return false;
}

void DelayDetectionManager::detectGameServer(const std::string& /*area*/, const EndPointAdapter& gameServer)
{
    KV_LOG_INFO("detection the game server: %s", gameServer.addressText().c_str());
}

} // namespace kvproxy
