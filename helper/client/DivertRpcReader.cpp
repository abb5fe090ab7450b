// Divert RPC endpoint and database paths of the divert document.
#include "client/DivertRpcReader.h"

#include "common/ClientConfigure.h"
#include "common/JsonLookup.h"

namespace kvproxy {

std::optional<DivertRpcEndpoint> readDivertRpc(const JsonValue& document, ConfigNotes& notes)
{
    const JsonValue* rpc = json::objectMember(document, "divertRpc");
    if (rpc == nullptr) {
        // A document without the section is noted at debug level only; a section that lacks a
        // usable address or port gets a warning. Each case returns no endpoint.
        notes.debug("divert config not have the divertRpc object");
        return std::nullopt;
    }
    std::optional<std::string> address = json::textMember(*rpc, "address");
    if (!address) {
        notes.warn("divertRpc config not have the address object");
        return std::nullopt;
    }
    std::optional<uint16_t> port = json::portMember(*rpc, "port", notes);
    if (!port) {
        notes.warn("divertRpc config not have the port object");
        return std::nullopt;
    }
    // Reached only with both values in hand, which is what lets parseDivertRpc store them as a
    // pair. The 16-bit port widens into the 32-bit field without loss.
    return DivertRpcEndpoint{std::move(*address), *port};
}

DataPaths readDataPaths(const JsonValue& document)
{
    // Takes no notes: an absent path is simply an empty optional.
    return DataPaths{json::textMember(document, "mmdbPath"), json::textMember(document, "geositePath")};
}

void parseDivertRpc(const JsonValue& root)
{
    auto endpoint = withLoggedNotes([&](ConfigNotes& notes) { return readDivertRpc(root, notes); });
    // Without an endpoint the address and port of an earlier document stay in force.
    if (endpoint) {
        ClientConfigure* config = Singleton<ClientConfigure>::instance();
        config->m_divertRpcAddress = std::move(endpoint->address);
        config->m_divertRpcPort = endpoint->port;
    }
}

void parseDataPaths(const JsonValue& root)
{
    DataPaths paths = readDataPaths(root);
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    // Tested one by one, so a document with just "geositePath" replaces that path and keeps the
    // stored mmdb path.
    if (paths.mmdbPath) {
        config->m_mmdbPath = std::move(*paths.mmdbPath);
    }
    if (paths.geositePath) {
        config->m_geositePath = std::move(*paths.geositePath);
    }
}

} // namespace kvproxy
