// Area servers of the divert document.
#include "client/AreaServerReader.h"

#include "common/ClientConfigure.h"
#include "common/JsonLookup.h"

namespace kvproxy {

// Collects the complete entries of "areaServerAddress" and puts them in the record of one game.
// Reading and storing are split: the reader returns nullopt when there is no list, and only then
// does the storing step leave the game's present servers alone.
std::optional<std::vector<AreaServerAddress>> readAreaServerAddress(const JsonValue& document, ConfigNotes& notes)
{
    const JsonValue* list = json::arrayMember(document, "areaServerAddress");
    if (list == nullptr) {
        notes.debug("divert config not have the areaServerAddress object");
        return std::nullopt;
    }
    std::vector<AreaServerAddress> servers;
    for (const JsonValue& entry : list->GetArray()) {
        std::optional<std::string> address = json::textMember(entry, "address");
        std::optional<std::string> area = json::textMember(entry, "area");
        std::optional<uint16_t> port = json::portMember(entry, "port", notes);
        // An incomplete entry is dropped without failing the list: of three entries, one of them
        // lacking "area", two come back.
        if (address && area && port) {
            servers.push_back(AreaServerAddress{std::move(*address), std::move(*area), *port});
        }
    }
    return servers;
}

void parseAreaServerAddress(const JsonValue& root, uint32_t gameId)
{
    auto servers = withLoggedNotes([&](ConfigNotes& notes) { return readAreaServerAddress(root, notes); });
    if (servers) {
        Singleton<ClientConfigure>::instance()->getGameConfig(gameId).m_areaServerAddress = std::move(*servers);
    }
}

} // namespace kvproxy
