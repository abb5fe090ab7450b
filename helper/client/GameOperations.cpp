// Dispatch of a game's operations document.
#include "client/GameOperations.h"

#include <string_view>

#include "client/DataProcessDelegator.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/JsonLookup.h"
#include "ping/ProcessingHandlerManager.h"
#include "ping/report/DelayDetectionManager.h"

namespace kvproxy {

namespace {

// The game-start and is-game rules go to the record of the document's game, where that game's
// flow sessions read them; the ports that select the flows are the engine's (default record). All
// three members must be well formed or nothing changes.
void applyStartDetection(const JsonValue& value, uint32_t gameId)
{
    std::optional<std::string> startRule = json::textMember(value, "gameStartMatchRule");
    std::optional<std::string> matchRule = json::textMember(value, "isGameMatchRule");
    const JsonValue* destPorts = json::arrayMember(value, "destPorts");
    if (!startRule || !matchRule || destPorts == nullptr) {
        return;
    }
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    for (const JsonValue& port : destPorts->GetArray()) {
        if (port.IsUint()) {
            config->addDestPort(port.GetUint());
        }
    }
    ClientConfig& game = config->getGameConfig(gameId);
    game.m_gameStartMatchRule = std::move(*startRule);
    game.m_isGameMatchRule = std::move(*matchRule);
}

// One operation; false when the remaining operations must not be handled.
bool dispatch(std::string_view type, const JsonValue& value, const JsonValue& root, const std::string& text,
              uint32_t gameId, DataProcessDelegator* processor)
{
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    if (type == "dup") {
        Singleton<ProcessingHandlerManager>::instance()->handleOperations(text, gameId);
    } else if (type == "delayDetection") {
        KV_LOG_DEBUG("socks5Client setConfigProcessing:%s", text.c_str());
        DelayDetectionManager* detection = Singleton<DelayDetectionManager>::instance();
        if (detection->isEnable()) {
            detection->setGameCustomConfig(text);
        }
    } else if (type == "closeSessions") {
        if (processor != nullptr) {
            processor->closeSessions(text);
        }
    } else if (type == "startDetection") {
        applyStartDetection(value, gameId);
    } else if (type == "pleso_mapfile") {
        withLoggedNotes([&](ConfigNotes& notes) {
            config->cdnOptimizerCfg()->update(root, notes);
            return true;
        });
        if (processor != nullptr) {
            processor->initCdnOptimizer();
        }
    } else if (type == "divert") {
        if (processor != nullptr) {
            processor->setDivertOption(text);
        }
        return false;
    } else if (type == "steamsale_mapfile") {
        KV_LOG_DEBUG("steamsaleoff notify");
        withLoggedNotes([&](ConfigNotes& notes) {
            config->specificProxyCfg()->update(root, notes);
            return true;
        });
        if (processor != nullptr) {
            processor->steamSaleOff();
        }
        return false;
    }
    return true;
}

} // namespace

void handleGameOperations(const std::string& text, uint32_t mainGameId, DataProcessDelegator* processor)
{
    rapidjson::Document document;
    // Hostile depth reads as text that is not JSON (the settings managers write the document
    // back into their log lines, which recurses once per level).
    if (parseConfigText(text, document) != JsonText::Parsed || !document.IsObject()) {
        KV_LOG_ERROR("wrong json str:%s", text.c_str());
        return;
    }
    const uint32_t gameId = json::unsignedMember(document, "gameId").value_or(mainGameId);
    const JsonValue* operations = json::arrayMember(document, "operations");
    if (operations == nullptr) {
        return;
    }
    for (const JsonValue& operation : operations->GetArray()) {
        const JsonValue* type = json::stringMember(operation, "type");
        const JsonValue* value = json::member(operation, "value");
        if (type == nullptr || value == nullptr) {
            continue;
        }
        if (!dispatch(std::string_view(type->GetString(), type->GetStringLength()), *value, document, text, gameId,
                      processor)) {
            return;
        }
    }
}

} // namespace kvproxy
