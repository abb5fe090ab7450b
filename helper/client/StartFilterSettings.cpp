// Start configuration: the HTTP-filter settings of the custom profile, the window list, the
// per-process limits and the relay control ports.
#include "client/StartConfigSteps.h"
#include "common/AsciiCase.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/JsonLookup.h"
#include "http/SuperProxyStart.h"

namespace kvproxy {

namespace {

// A port is an unsigned number up to 65535; a larger number is no port rather than its low 16 bits.
std::optional<uint16_t> portMember(const JsonValue& object, const char* key)
{
    auto value = json::unsignedMember(object, key);
    // A missing key, another class and a number that is too large all give the same empty result.
    // Without the range test, 70000 would be cut to 4464 by the cast.
    if (!value || *value > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(*value);
}

// An entry without a usable "address" or "port" gives nothing, and readWindows then skips it and
// goes on with the next.
std::optional<MultiWindowEntry> windowEntry(const JsonValue& entry)
{
    auto address = json::textMember(entry, "address");
    auto port = portMember(entry, "port");
    if (!address || !port) {
        return std::nullopt;
    }
    MultiWindowEntry window;
    window.m_address = *address;
    window.m_port = *port;
    // "ports" is one number here, not an array. If it is missing or out of range, the window is
    // still kept, with an empty m_ports.
    if (auto ports = portMember(entry, "ports")) {
        window.m_ports.push_back(*ports);
    }
    return window;
}

void readWindows(const JsonValue& root, ClientConfig& main)
{
    const JsonValue* entries = json::arrayMember(root, "multiWindows");
    if (entries == nullptr) {
        return;
    }
    std::vector<MultiWindowEntry> windows;
    for (const JsonValue& entry : entries->GetArray()) {
        if (auto window = windowEntry(entry)) {
            windows.push_back(std::move(*window));
        }
    }
    // Replaces the record's list only when at least one entry was usable; an empty array, or one
    // with nothing but bad entries, leaves the earlier windows in place.
    if (!windows.empty()) {
        main.m_multiWindows = std::move(windows);
    }
}

void readProcessLimits(const JsonValue& root, ClientConfig& main)
{
    const JsonValue* entries = json::arrayMember(root, "accprocess_limit_info");
    if (entries == nullptr) {
        return;
    }
    std::unordered_map<std::string, uint16_t> limits;
    for (const JsonValue& entry : entries->GetArray()) {
        const JsonValue* name = json::stringMember(entry, "pro_name");
        auto limit = json::unsignedMember(entry, "pro_limit");
        // An entry without "pro_limit" is skipped, which differs from an entry with a limit of 0.
        if (name == nullptr || !limit) {
            continue;
        }
        // A limit beyond 16 bits is held at the largest one rather than wrapped to a small value.
        uint16_t value = static_cast<uint16_t>(std::min<uint32_t>(*limit, 0xFFFF));
        // With windows configured, 0 is taken as 1.
        if (value == 0 && !main.m_multiWindows.empty()) {
            value = 1;
        }
        // Names are keyed in lower case, and emplace keeps the first entry: after "Game.exe" with
        // 5, a later "game.exe" with 9 changes nothing.
        limits.emplace(asciiLower(std::string(name->GetString(), name->GetStringLength())), value);
    }
    if (!limits.empty()) {
        main.m_accprocessLimitInfo = std::move(limits);
    }
}

} // namespace

// Any level that is missing or no object gives nullptr. The result points into the document behind
// `root` and is valid only as long as that. parseStartConfig uses the same lookup to decide
// whether to allocate the ports.
const JsonValue* superProxySettings(const JsonValue& root)
{
    const JsonValue* profile = json::objectMember(root, "customProfile");
    const JsonValue* game = profile != nullptr ? json::objectMember(*profile, "kvproxy_game_config") : nullptr;
    return game != nullptr ? json::objectMember(*game, "superProxy") : nullptr;
}

void readHttpFilter(const JsonValue& root)
{
    const JsonValue* superProxy = superProxySettings(root);
    if (superProxy == nullptr) {
        return;
    }
    SuperProxyStart& controller = *Singleton<SuperProxyStart>::instance();
    ClientConfig& main = Singleton<ClientConfigure>::instance()->defaultConfig();
    // Both ports come from the controller, so allocatePorts must have succeeded before this runs.
    // These fields are separate from m_rpcListenAddress and m_rpcListenPort, which readRpc fills
    // from "rpc".
    main.m_servicePort = controller.secondPort();
    main.m_rpcAddress = "127.0.0.1";
    main.m_rpcPort = controller.firstPort();
    if (const JsonValue* logLevel = json::stringMember(*superProxy, "logLevel")) {
        controller.m_logLevel.assign(logLevel->GetString(), logLevel->GetStringLength());
    }
    if (auto certificate = json::textMember(*superProxy, "certificate")) {
        controller.m_certificate = *certificate;
    }
    const JsonValue* domains = json::arrayMember(*superProxy, "domains");
    if (domains == nullptr) {
        return;
    }
    for (const JsonValue& entry : domains->GetArray()) {
        if (!entry.IsString()) {
            continue;
        }
        std::string domain(entry.GetString(), entry.GetStringLength());
        KV_LOG_DEBUG("set http domain intercept:%s", domain.c_str());
        // The record takes a copy, an empty text included, while the controller's set gets only
        // non-empty names. The move into the controller has to stay last, as it empties `domain`.
        main.m_superProxyDomains.insert(domain);
        if (!domain.empty()) {
            controller.m_domains.insert(std::move(domain));
        }
    }
}

void readWindowsAndLimits(const JsonValue& root)
{
    ClientConfig& main = Singleton<ClientConfigure>::instance()->defaultConfig();
    // The windows must be read first: readProcessLimits looks at m_multiWindows to decide whether
    // a limit of 0 becomes 1.
    readWindows(root, main);
    readProcessLimits(root, main);
}

void readControlPorts(const JsonValue& root, const std::string& text, StartSectionReaders& readers)
{
    // The optional is tested, not the number, so an "LBPort" of 0 also counts as given and keeps
    // the multi-link sections from being read.
    if (auto port = portMember(json::objectOrEmpty(json::member(root, "server")), "LBPort")) {
        KV_LOG_DEBUG("set LB port:%d", static_cast<int>(*port));
        Singleton<ClientConfigure>::instance()->m_controlPorts = {*port};
        return;
    }
    readers.parseMultiLink(text);
    readers.parseMultiAreaLinks(text);
}

} // namespace kvproxy
