// Area servers of the divert document.
#include "client/AreaServerReader.h"

#include "common/ClientConfigure.h"
#include "common/JsonLookup.h"

namespace kvproxy {

std::optional<std::vector<AreaServerAddress>> readAreaServerAddress(std::string_view text, ConfigNotes& notes)
{
    rapidjson::Document document;
    parseConfigText(text, document);
    const JsonValue* list = json::arrayMember(document, "areaServerAddress");
    if (list == nullptr) {
        notes.debug("divert config not have the areaServerAddress object");
        return std::nullopt;
    }
    std::vector<AreaServerAddress> servers;
    for (const JsonValue& entry : list->GetArray()) {
        std::optional<std::string> address = json::textMember(entry, "address");
        std::optional<std::string> area = json::textMember(entry, "area");
        std::optional<uint32_t> port = json::unsignedMember(entry, "port");
        if (address && area && port) {
            servers.push_back(AreaServerAddress{std::move(*address), std::move(*area), static_cast<uint16_t>(*port)});
        }
    }
    return servers;
}

void parseAreaServerAddress(std::string_view text, uint32_t gameId)
{
    auto servers = withLoggedNotes([&](ConfigNotes& notes) { return readAreaServerAddress(text, notes); });
    if (servers) {
        Singleton<ClientConfigure>::instance()->getGameConfig(gameId).m_areaServerAddress = std::move(*servers);
    }
}

} // namespace kvproxy
