// The custom profile: per-game tuning that a start or process-divert document carries in its
// "customProfile" object, evaluated section by section into a game's record.
#include "common/ClientConfigure.h"
#include "common/JsonLookup.h"
#include "common/ProfileKeys.h"

namespace kvproxy {

void ClientConfigure::loadJsonProfile(const std::string& text, uint32_t gameId)
{
    // A document nested deeper than any real profile reads as one without members.
    rapidjson::Document document;
    parseConfigText(text, document);
    const JsonValue* profile = json::objectMember(document, "customProfile");
    if (profile == nullptr) {
        return;
    }
    for (const char* section : {"kvproxy_global_config", "kvproxy_game_config", "kvproxy_config", "rpc"}) {
        parseProfileObject(section, *profile, gameId);
    }
}

void ClientConfigure::parseProfileObject(const std::string& section, const JsonValue& profile, uint32_t gameId)
{
    const JsonValue* object = json::objectMember(profile, section);
    if (object == nullptr) {
        return;
    }
    applyProfileSection(*object, getGameConfig(gameId), defaultConfig(), m_profileRuleOwners.get());
}

} // namespace kvproxy
