// Settings of the diverter that hands flows to a local cdn optimizer process. The operations
// document updates them ("pleso_mapfile"); the packet processor's diverter reads them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "common/ConfigNotes.h"
#include "common/JsonValue.h"

namespace kvproxy {

class CdnOptimizerDiverterCfgMgr {
public:
    // Takes the "pleso_mapfile" operations of an operations document: each well-formed one sets
    // the process name and clears `m_verified`. Notes the rejected document when it has no
    // operations.
    void update(const JsonValue& root, ConfigNotes& notes);
    // True when one of the domains equals the host byte for byte or one of the patterns is found
    // in it. The patterns come from the server: RE2 matches them in time linear in the host, so no
    // pattern can stall the engine thread (a pattern that did not compile matches nothing).
    bool matchDomain(const std::string& host) const;

    bool m_verified = false; // the settings may be used
    std::string m_cdnProxyName;
    std::vector<std::string> m_domains;
    std::vector<std::shared_ptr<const re2::RE2>> m_domainPatterns;
    // The optimizer's local listener ports; no document sets them yet.
    uint16_t m_httpPort = 0;
    uint16_t m_httpsPort = 0;
};

// The document's non-empty "operations" array, or nullptr (noting the document as illegal with
// the given prefix).
const JsonValue* operationsOf(const JsonValue& root, const char* illegalPrefix, ConfigNotes& notes);

// Calls `apply` with the object "value" of each operation whose "type" is `type`, in order, until
// it returns false. Operations without a string type or an object value are skipped.
template <typename Apply> void forEachOperation(const JsonValue& operations, std::string_view type, Apply apply)
{
    for (const JsonValue& operation : operations.GetArray()) {
        const JsonValue* typeText = json::member(operation, "type");
        const JsonValue* value = json::member(operation, "value");
        if (!json::isString(typeText) || !json::isObject(value) ||
            std::string_view(typeText->GetString(), typeText->GetStringLength()) != type) {
            continue;
        }
        if (!apply(*value)) {
            return;
        }
    }
}

// A map-file value: "mapfile_name" string, "mapfile_size" 32-bit integer, "cdn_proxy_name" string.
// Returns the process name when all three are well formed.
std::optional<std::string> mapFileProxyName(const JsonValue& value);

} // namespace kvproxy
