// Access-link addresses of the divert document.
#include "client/Cn2AddressReader.h"

#include "client/StringArrayReader.h"
#include "common/ClientConfigure.h"
#include "common/JsonLookup.h"

namespace kvproxy {

namespace {

// Turns the access link section into two server addresses and three sets, then stores them in the
// shared ClientConfigure. The presence of "acclink" fixes both the section and the key names. The
// two switches decide whether the cn2 and download server addresses may be taken, while the lists
// are read either way. A list that cannot be read stays unset, so storing leaves the earlier one
// in place.
struct ListKeys {
    const char* cn2;
    const char* download;
    const char* bgp;
};

// A switch is off only for a signed number equal to 0; any other class or value leaves it on.
bool switchOn(const JsonValue& section, const char* key)
{
    std::optional<int32_t> value = json::signedMember(section, key);
    return !(value && *value == 0);
}

// Returns nullopt on a failed read, so that it can't be mistaken for an empty list. `server` is
// passed on by reference to readStringArray, with `takeServer` carrying the state of the line's
// switch.
std::optional<std::set<std::string>> readList(const JsonValue& section, const char* key, std::string& server,
                                              bool takeServer)
{
    std::set<std::string> values;
    if (!readStringArray(values, server, section, key, takeServer)) {
        return std::nullopt;
    }
    return values;
}

} // namespace

Cn2Addresses readCn2Addresses(const JsonValue& document, ConfigNotes& notes)
{

    // Tests presence, not class, as evalAcclinkConfig does: a malformed "acclink" leads to the
    // empty section, not back to "cn2".
    const bool current = json::member(document, "acclink") != nullptr;
    // Static because `section` may point at it, and const because calls share it. Having no
    // members, it leaves both switches on.
    static const JsonValue kEmptySection(rapidjson::kObjectType);
    const JsonValue* section = nullptr;
    if (current) {
        const JsonValue* acclink = json::objectMember(document, "acclink");
        section = acclink != nullptr ? json::objectMember(*acclink, "cn2_config") : nullptr;
    } else {
        const JsonValue* cn2 = json::objectMember(document, "cn2");
        section = cn2 != nullptr ? json::objectMember(*cn2, "server") : nullptr;
    }
    // A section accepted by its "handle" alone has no "server": it reads as one without members.
    if (section == nullptr) {
        section = &kEmptySection;
    }
    // Must follow the same flag as the section, since the two forms name their lists differently.
    const ListKeys keys = current ? ListKeys{"cn2_load_ip", "cn2_down_ip", "cn2_bgp_ip"}
                                  : ListKeys{"cn2Addrs", "cn2DownloadAddrs", "bgpAddrs"};

    Cn2Addresses result;
    const bool cn2On = switchOn(*section, "cn2Check");
    if (!cn2On) {
        notes.addf(NoteLevel::Info, "cn2Check is %d, do not start cn2 divert", 0);
    } else if (!current) {
        result.serverAddr = json::textMember(*section, "server_addr").value_or("");
    }
    const bool downloadOn = switchOn(*section, "cn2DnCheck");
    if (!downloadOn) {
        notes.addf(NoteLevel::Info, "cn2DnCheck is %u, do not start cn2 down load divert", 0u);
    } else if (!current) {
        result.downloadServerAddr = json::textMember(*section, "download_server_addr").value_or("");
    }

    // Runs after the legacy address is set, because the call receives that address by reference.
    result.cn2Addrs = readList(*section, keys.cn2, result.serverAddr, cn2On);
    if (result.cn2Addrs) {
        notes.addf(NoteLevel::Debug, "get cn2 addrs info, addrs size: %d", static_cast<int>(result.cn2Addrs->size()));
    } else {
        notes.debug("cn2 config cn2Addrs is invalied");
    }
    result.cn2DownloadAddrs = readList(*section, keys.download, result.downloadServerAddr, downloadOn);
    if (result.cn2DownloadAddrs) {
        notes.addf(NoteLevel::Debug, "get cn2 download addrs info, addrs size:%d",
                   static_cast<int>(result.cn2DownloadAddrs->size()));
    } else {
        notes.debug("cn2 config cn2DownloadAddrs is invalied");
    }
    // Shares serverAddr and the cn2 switch with the first list. Its failure is noted as a warning,
    // where the other two lists leave only debug notes.
    result.bgpAddrs = readList(*section, keys.bgp, result.serverAddr, cn2On);
    if (result.bgpAddrs) {
        notes.addf(NoteLevel::Debug, "get bgp addrs info, addrs size:%d", static_cast<int>(result.bgpAddrs->size()));
    } else {
        notes.warn("cn2 config bgpAddrs is invalied");
    }
    notes.addf(NoteLevel::Debug, "Parameter standardization serverIP: %s", result.serverAddr.c_str());
    notes.addf(NoteLevel::Debug, "Parameter standardization downloadServerIP: %s", result.downloadServerAddr.c_str());
    return result;
}

void parseCn2Addresses(const JsonValue& root)
{
    Cn2Addresses addresses = withLoggedNotes([&](ConfigNotes& notes) { return readCn2Addresses(root, notes); });
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    if (addresses.cn2Addrs) {
        config->m_cn2Addrs = std::move(*addresses.cn2Addrs);
    }
    if (addresses.cn2DownloadAddrs) {
        config->m_cn2DownloadAddrs = std::move(*addresses.cn2DownloadAddrs);
    }
    if (addresses.bgpAddrs) {
        config->m_bgpAddrs = std::move(*addresses.bgpAddrs);
    }
    // Stored without a test, so a switched-off line clears the address from an earlier document,
    // while the sets above may keep their old entries.
    config->m_cn2ServerAddr = std::move(addresses.serverAddr);
    config->m_cn2DownloadServerAddr = std::move(addresses.downloadServerAddr);
}

} // namespace kvproxy
