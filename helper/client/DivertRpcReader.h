// Readers of the divert document's divert RPC endpoint ("divertRpc") and database paths
// ("mmdbPath", "geositePath"). A missing or malformed section leaves the configuration as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/ConfigNotes.h"
#include "common/JsonValue.h"

namespace kvproxy {

struct DivertRpcEndpoint {
    std::string address;
    uint32_t port = 0;
};

struct DataPaths {
    std::optional<std::string> mmdbPath;
    std::optional<std::string> geositePath;
};

// Pure forms.
std::optional<DivertRpcEndpoint> readDivertRpc(const JsonValue& root, ConfigNotes& notes);
DataPaths readDataPaths(const JsonValue& root);

// Store into the main record: the endpoint's two fields together or neither; each path on its own.
void parseDivertRpc(const JsonValue& root);
void parseDataPaths(const JsonValue& root);

} // namespace kvproxy
