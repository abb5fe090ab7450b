// Start configuration: local RPC endpoint, redirect, session bookkeeping, tun device, routing mark,
// transparent proxy, total rate limits and the multi-network link. Every key is optional: one that
// is missing or of another class leaves its field as it was.
#include "client/StartConfigSteps.h"

#include <arpa/inet.h>

#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/JsonLookup.h"
#include "common/ip/IPv4Addr.h"
#include "ratelimit/RateLimiterManager.h"
#include "tun/mac/InterfaceName.h"

namespace kvproxy {

namespace {

// The hand-over's fixed-address exchange, "rpc"."exchange": {"addresses": [IPv4 texts],
// "replacement": IPv4 text}. Taken whole or not at all: a part missing or no IPv4 text leaves no
// exchange (logged).
void readRpcExchange(const JsonValue& rpc, ClientConfig& main)
{
    const JsonValue* exchange = json::objectMember(rpc, "exchange");
    if (exchange == nullptr) {
        return;
    }
    const JsonValue* addresses = json::arrayMember(*exchange, "addresses");
    const std::optional<std::string> replacementText = json::textMember(*exchange, "replacement");
    const std::optional<uint32_t> replacement = replacementText ? IPv4::readAddress(*replacementText) : std::nullopt;
    std::vector<uint32_t> exchanged;
    bool whole = addresses != nullptr && replacement && *replacement != 0;
    if (whole) {
        for (const JsonValue& element : addresses->GetArray()) {
            const std::optional<uint32_t> address =
                element.IsString() ? IPv4::readAddress(json::cText(element)) : std::nullopt;
            whole = whole && address;
            if (address) {
                exchanged.push_back(*address);
            }
        }
    }
    if (!whole || exchanged.empty()) {
        KV_LOG_WARN("rpc exchange not used: it takes IPv4 texts as \"addresses\" and as \"replacement\"");
        return;
    }
    main.m_rpcExchangedAddresses = std::move(exchanged);
    main.m_rpcExchangeReplacement = *replacement;
}

// The hook mode's default destination, "rpc"."hook": {"defaultDestination": IPv4 text}. A text
// that is no IPv4 address (or 0.0.0.0) leaves none (logged).
void readHookDefaultDestination(const JsonValue& rpc, ClientConfig& main)
{
    const JsonValue* hook = json::objectMember(rpc, "hook");
    if (hook == nullptr) {
        return;
    }
    const std::optional<std::string> text = json::textMember(*hook, "defaultDestination");
    const std::optional<uint32_t> address = text ? IPv4::readAddress(*text) : std::nullopt;
    if (!address || *address == 0) {
        KV_LOG_WARN("hook default destination not used: it takes an IPv4 text as \"defaultDestination\"");
        return;
    }
    main.m_hookDefaultDestination = *address;
}

void readRpc(const JsonValue& root, ClientConfig& main)
{
    const JsonValue* rpc = json::objectMember(root, "rpc");
    if (rpc == nullptr) {
        return;
    }
    readRpcExchange(*rpc, main);
    readHookDefaultDestination(*rpc, main);
    auto address = json::textMember(*rpc, "address");
    auto port = json::unsignedMember(*rpc, "port");
    // The check refuses a port above 65535; both fields are written together or not at all.
    if (!address || !port || *port > 0xFFFF) {
        return;
    }
    main.m_rpcListenAddress = *address;
    main.m_rpcListenPort = static_cast<uint16_t>(*port);
}

void readAddress(const JsonValue& client, const char* key, uint32_t& field)
{
    if (auto text = json::textMember(client, key)) {
        // The check refuses a text that is no IPv4 address; never store a made-up one.
        if (auto address = IPv4::readAddress(*text)) {
            field = htonl(*address); // kept in network byte order
        }
    }
}

void readClientKeys(const JsonValue& client, ClientConfig& main)
{
    if (auto v = json::unsignedMember(client, "sessionSize")) {
        main.m_sessionSize = *v;
    }
    if (auto v = json::boolMember(client, "enableSpeedCounter")) {
        main.m_enableSpeedCounter = *v;
    }
    if (auto v = json::textMember(client, "tunId")) {
        main.m_tunId = *v;
        main.m_loginTunId = *v;
    }
    if (auto v = json::textMember(client, "tunName")) {
        // The check refuses a text that is no interface name; never store one.
        if (v->empty() || isSafeInterfaceName(*v)) {
            main.m_tunName = *v;
        }
    }
    readAddress(client, "tunMask", main.m_tunMask);
    readAddress(client, "tunIp", main.m_tunIp);
    readAddress(client, "tunGW", main.m_tunGW);
    if (auto v = json::textMember(client, "upDownScript")) {
        main.m_upDownScript = *v;
    }
    if (auto v = json::textMember(client, "userArgs")) {
        main.m_userArgs = *v;
    }
    if (auto v = json::signedMember(client, "tableIndex")) {
        main.m_tableIndex = *v;
    }
    if (auto v = json::unsignedMember(client, "mark")) {
        main.m_mark = *v;
    }
    if (auto v = json::boolMember(client, "enableTProxy")) {
        main.m_enableTProxy = *v;
    }
}

// Both directions' buckets fall back on, and fill, the record's TCP rate limit. Whether the
// tunnels pay from them at all is the start's own total limit: a start without one is not limited,
// whatever the buckets hold.
void applyRateLimits(const JsonValue& client, ClientConfig& main)
{
    uint32_t total = 0;
    auto limit = [&](const char* key) {
        if (auto value = json::unsignedMember(client, key)) {
            if (main.m_tcpRateLimit == 0) {
                main.m_tcpRateLimit = *value;
            }
            if (total == 0) {
                total = *value;
            }
            return *value;
        }
        return main.m_tcpRateLimit;
    };
    const uint32_t up = limit("total_up_rate_limit");
    const uint32_t down = limit("total_down_rate_limit");
    RateLimiterManager* limiter = Singleton<RateLimiterManager>::instance();
    limiter->setLimit(up, down);
    limiter->setTotalLimit(total);
}

} // namespace

void readLocalSettings(const JsonValue& root, const std::string& text, StartSectionReaders& readers)
{
    ClientConfig& main = Singleton<ClientConfigure>::instance()->defaultConfig();
    readRpc(root, main);
    readers.parseRedirect(text);

    const JsonValue& client = json::objectOrEmpty(json::member(root, "client"));
    readClientKeys(client, main);
    applyRateLimits(client, main);
    if (json::boolMember(client, "isUseMultiTunnel").value_or(false)) {
        readers.parseMultiNetLink(text);
    }
}

} // namespace kvproxy
