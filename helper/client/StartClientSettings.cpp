// Start configuration: main game, custom profile, client identity, server address, mode, product
// line, authentication method and transport switches.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <string>

#include "client/StartConfigSteps.h"
#include "common/ClientConfigure.h"
#include "common/ConfigNotes.h"
#include "common/DecimalText.h"
#include "common/FarloLog.h"
#include "common/JsonLookup.h"

namespace kvproxy {

namespace {

// Whole JSON length, NUL characters included.
std::string fullText(const JsonValue& value)
{
    return std::string(value.GetString(), value.GetStringLength());
}

uint32_t mainGameId(const JsonValue& root)
{
    const JsonValue* gameInfo = json::objectMember(root, "gameinfo");
    return gameInfo != nullptr ? json::unsignedMember(*gameInfo, "game_id").value_or(0) : 0;
}

std::string authMethod(const JsonValue& root)
{
    if (json::boolMember(root, "is_old_link").value_or(false)) {
        return {};
    }
    const JsonValue* value = getGlobalConfigValue(root, "DOVERIZ_AUTH_METHOD");
    return json::isString(value) ? fullText(*value) : std::string();
}

int32_t fakeTcp(const JsonValue& root, const JsonValue* client)
{
    const JsonValue* value = getGlobalConfigValue(root, "DOVERIZ_ENABLE_FACKTCP");
    if (value == nullptr) {
        return client != nullptr ? json::signedMember(*client, "enable_ftcp").value_or(1) : 1;
    }
    if (!value->IsString()) {
        KV_LOG_ERROR("DOVERIZ_ENABLE_FACKTCP is not string");
        return 1;
    }
    // Read as atoi reads it: leading white space, an optional sign, digits up to the first other
    // character; no digits give 0, and values beyond 32 bits are held at the nearer end.
    const auto result = static_cast<int32_t>(leadingDecimal(json::cText(*value), INT32_MIN, INT32_MAX));
    KV_LOG_INFO("Parameter standardization enableFakeTcp: %d", result);
    return result;
}

} // namespace

void readGameAndClient(const JsonValue& root, const std::string& text, StartIdentity& identity)
{
    ClientConfigure& config = *Singleton<ClientConfigure>::instance();
    ClientConfig& main = config.defaultConfig();

    const uint32_t gameId = mainGameId(root);
    identity.m_mainGameId = gameId;
    if (main.m_gameId == 0) {
        main.m_gameId = gameId;
    } else {
        config.addGameConfig(gameId);
    }
    KV_LOG_INFO("config, main game id:%d", static_cast<int>(gameId));

    // Everything below runs after the profile, so a client key that the profile also sets wins.
    config.loadJsonProfile(text, 0);

    const JsonValue& client = json::objectOrEmpty(json::member(root, "client"));
    const JsonValue* server = json::objectMember(root, "server");

    if (auto v = json::textMember(client, "username")) {
        main.m_username = *v;
    }
    if (auto v = json::textMember(client, "password")) {
        main.m_password = *v;
    }
    if (auto v = server != nullptr ? json::textMember(*server, "address") : std::nullopt) {
        config.getGameConfig(gameId).m_serverAddress = *v;
    }
    if (server != nullptr) {
        // The VLESS mode's server: its port and the user id it knows us by (a credential: it is
        // never logged, and the logged copy of the document hides it). They go with the address
        // into the main game's record, where the VLESS control object reads all three.
        ClientConfig& game = config.getGameConfig(gameId);
        if (auto v = withLoggedNotes([&](ConfigNotes& notes) { return json::portMember(*server, "port", notes); })) {
            game.m_serverPort = *v;
        }
        if (auto v = json::textMember(*server, "vlessId")) {
            game.m_vlessId = *v;
        }
    }
    if (auto v = json::unsignedMember(client, "client_type")) {
        main.m_clientType = *v;
    }
    if (auto v = json::textMember(client, "sn")) {
        main.m_sn = *v;
    }
    if (auto v = json::unsignedMember(client, "mode")) {
        config.getGameConfig(gameId).m_mode = *v;
        identity.m_clientMode = *v;
    }
    if (auto v = json::unsignedMember(client, "eventId")) {
        main.m_eventId = *v;
    }
    if (auto v = json::textMember(client, "group_id")) {
        main.m_groupId = *v;
    }
    if (auto v = json::textMember(client, "login_token")) {
        main.m_loginToken = *v;
    }
    if (auto v = json::unsignedMember(client, "serverid")) {
        main.m_serverId = *v;
    }
    if (auto v = json::textMember(client, "select_zone_flag")) {
        main.m_selectZoneFlag = *v;
    }
    KV_LOG_INFO("user name:%s, server ip:%s, vpn mode:%u, game id:%u, zone:%s", main.m_username.c_str(),
                main.m_serverAddress.c_str(), main.m_mode, main.m_gameId, main.m_selectZoneFlag.c_str());
    if (auto v = json::boolMember(client, "ping_full_link")) {
        main.m_pingFullLink = *v;
    }
    if (const JsonValue* productLine = json::objectMember(client, "product_line")) {
        if (const JsonValue* type = json::stringMember(*productLine, "type")) {
            main.m_productLineType = fullText(*type);
        }
        if (const JsonValue* version = json::stringMember(*productLine, "version")) {
            main.m_productLineVersion = fullText(*version);
        }
    }
    main.m_authMethod = authMethod(root);
    main.m_enableFakeTcp = fakeTcp(root, &client);
    if (auto v = json::boolMember(client, "force_use_tls")) {
        main.m_forceUseTls = *v;
    }
}

} // namespace kvproxy
