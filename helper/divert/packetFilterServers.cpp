// Fixed divert actions for whole address lists: the service's own relay nodes always go straight
// out ("local"), so relay traffic never loops back into a tunnel; and the divert document's root
// "clientDivert" section gives each of its address lists an action:
//   {"clientDivert": {"ip": [{"outTag": text, "mOutTag": text, "ip": [address, ...]}, ...]}}
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <rapidjson/document.h>

#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/JsonLookup.h"
#include "divert/packetFilter.h"

namespace kvproxy {
namespace {

// Collects relay addresses into one ordered set, each logged with its source's label.
class RelayAddresses {
public:
    void add(const char* label, const std::string& address)
    {
        KV_LOG_DEBUG("%s:%s", label, address.c_str());
        m_addresses.insert(address);
    }
    // A single configured address counts only when it is set.
    void addIfSet(const char* label, const std::string& address)
    {
        if (!address.empty()) {
            add(label, address);
        }
    }
    template <typename List> void addAll(const char* label, const List& addresses)
    {
        for (const std::string& address : addresses) {
            add(label, address);
        }
    }
    const std::set<std::string>& addresses() const { return m_addresses; }

private:
    std::set<std::string> m_addresses;
};

} // namespace

void PacketFilter::setServerIpsLocal()
{
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    const ClientConfig& main = config->getGameConfig(0);
    const ClientConfig& own = config->getGameConfig(gameId);

    RelayAddresses relays;
    relays.addIfSet("server ip", main.m_serverAddress);
    relays.addIfSet("cn2 server ip", main.m_cn2ServerAddr);
    relays.addIfSet("cn2 down load server ip", main.m_cn2DownloadServerAddr);
    relays.addAll("cn2 back ip", main.m_cn2Addrs);
    relays.addAll("cn2 down back ip", main.m_cn2DownloadAddrs);
    relays.addAll("bgp server ip", main.m_bgpAddrs);
    // The record's list is already the exclusive-node one when that setting was on at read time.
    for (const HaProxyConfig& haProxy : main.m_haProxy) {
        relays.addAll("hap server ip", haProxy.m_hapAddress);
    }
    for (const AreaServerAddress& area : own.m_areaServerAddress) {
        relays.add("area server ip", area.m_address);
    }
    for (const LinkPath& link : main.m_serverNodes) {
        relays.add("mulkti link server ip", link.node.ip());
    }
    for (const AreaLinks& area : main.m_multiAreaLinks) {
        for (const LinkPath& link : area.links) {
            relays.add("mulkti link area server ip", link.node.ip());
        }
    }
    setIpVector("local", relays.addresses());
}

void PacketFilter::parseClientDivert(const JsonValue& document)
{
    const JsonValue* section = json::objectMember(document, "clientDivert");
    const JsonValue* entries = section != nullptr ? json::arrayMember(*section, "ip") : nullptr;
    if (entries == nullptr) {
        return;
    }
    // Entries that are no objects have neither member and are passed over like incomplete ones.
    for (const JsonValue& entry : entries->GetArray()) {
        std::optional<std::string> action = json::textMember(entry, "outTag");
        const JsonValue* list = json::arrayMember(entry, "ip");
        if (!action || list == nullptr) {
            continue;
        }
        if (std::optional<std::string> override = json::textMember(entry, "mOutTag")) {
            action = std::move(override);
        }
        std::set<std::string> addresses;
        for (const JsonValue& address : list->GetArray()) {
            if (address.IsString()) {
                addresses.insert(json::cText(address));
            }
        }
        setIpVector(*action, addresses);
    }
}

} // namespace kvproxy
