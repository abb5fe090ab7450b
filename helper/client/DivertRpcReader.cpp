// Divert RPC endpoint and database paths of the divert document.
#include "client/DivertRpcReader.h"

#include "common/ClientConfigure.h"
#include "common/JsonLookup.h"

namespace kvproxy {

std::optional<DivertRpcEndpoint> readDivertRpc(std::string_view text, ConfigNotes& notes)
{
    rapidjson::Document document;
    parseConfigText(text, document);
    const JsonValue* rpc = json::objectMember(document, "divertRpc");
    if (rpc == nullptr) {
        notes.debug("divert config not have the divertRpc object");
        return std::nullopt;
    }
    std::optional<std::string> address = json::textMember(*rpc, "address");
    if (!address) {
        notes.warn("divertRpc config not have the address object");
        return std::nullopt;
    }
    std::optional<uint32_t> port = json::unsignedMember(*rpc, "port");
    if (!port) {
        notes.warn("divertRpc config not have the port object");
        return std::nullopt;
    }
    return DivertRpcEndpoint{std::move(*address), *port};
}

DataPaths readDataPaths(std::string_view text)
{
    rapidjson::Document document;
    parseConfigText(text, document);
    return DataPaths{json::textMember(document, "mmdbPath"), json::textMember(document, "geositePath")};
}

void parseDivertRpc(std::string_view text)
{
    auto endpoint = withLoggedNotes([&](ConfigNotes& notes) { return readDivertRpc(text, notes); });
    if (endpoint) {
        ClientConfigure* config = Singleton<ClientConfigure>::instance();
        config->m_divertRpcAddress = std::move(endpoint->address);
        config->m_divertRpcPort = endpoint->port;
    }
}

void parseDataPaths(std::string_view text)
{
    DataPaths paths = readDataPaths(text);
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    if (paths.mmdbPath) {
        config->m_mmdbPath = std::move(*paths.mmdbPath);
    }
    if (paths.geositePath) {
        config->m_geositePath = std::move(*paths.geositePath);
    }
}

} // namespace kvproxy
