// Local server section of the divert document.
#include "client/LocalDivertReader.h"

#include "common/ClientConfigure.h"
#include "common/JsonLookup.h"

namespace kvproxy {

namespace {

// The tunnel's own resolver address must never be used as a local DNS server.
constexpr const char* kTunnelDnsServer = "10.10.10.1";

bool modeUsesLocalAddress(uint32_t mode)
{
    return mode == 6 || mode == 8 || mode == 9 || mode == 10 || mode == 15;
}

} // namespace

// The address has two sources, the document's "localaddress" and the best route, and the route
// wins. A document without the section still gives a result, with an empty DNS list and whatever
// the route supplies.
LocalDivert readLocalDivert(const JsonValue& document, const BestRoute& route, uint32_t clientMode, ConfigNotes& notes)
{
    const JsonValue* local = json::objectMember(document, "local");
    const JsonValue* server = local != nullptr ? json::objectMember(*local, "server") : nullptr;

    LocalDivert result;
    // A section accepted by its "handle" alone names no address: only a best route can supply one.
    std::optional<std::string> address = server != nullptr ? json::textMember(*server, "localaddress") : std::nullopt;
    if (const JsonValue* servers = server != nullptr ? json::arrayMember(*server, "localdnsservers") : nullptr) {
        for (const JsonValue& entry : servers->GetArray()) {
            // The comparison is by text, so only this exact spelling of the tunnel's resolver is
            // dropped. The order of the other servers is kept.
            if (entry.IsString() && json::cText(entry) != kTunnelDnsServer) {
                result.dnsServers.push_back(json::cText(entry));
            }
        }
    }
    if (!route.interfaceName.empty()) {
        result.bestIfName = route.interfaceName;
        notes.addf(NoteLevel::Info, "bestIfName:%s, bestIfGatewayIp: %s bestRouteIp:%s", route.interfaceName.c_str(),
                   route.gateway.c_str(), route.address.c_str());
        if (!route.address.empty()) {
            address = route.address;
        }
    }
    notes.addf(NoteLevel::Debug, "get local divert info, local address:%s, local dns server size:%d",
               address.value_or("").c_str(), static_cast<int>(result.dnsServers.size()));
    // In other modes the address appears in the note above but localAddress stays empty, which
    // tells parseLocalDivert to leave the main record's address alone.
    if (modeUsesLocalAddress(clientMode)) {
        result.localAddress = std::move(address);
    }
    return result;
}

void parseLocalDivert(const JsonValue& root, const NetworkQueries& queries)
{
    const BestRoute route = findBestRoute(queries);
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    LocalDivert local =
        withLoggedNotes([&](ConfigNotes& notes) { return readLocalDivert(root, route, config->m_mode, notes); });
    // Interface and address are overwritten only when this read produced them. The DNS servers are
    // replaced every time, so a document that lists none empties the stored list.
    if (local.bestIfName) {
        config->m_bestIfName = std::move(*local.bestIfName);
    }
    if (local.localAddress) {
        config->m_localaddress = std::move(*local.localAddress);
    }
    config->m_localdnsservers = std::move(local.dnsServers);
}

} // namespace kvproxy
