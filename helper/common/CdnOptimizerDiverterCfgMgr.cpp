// Cdn optimizer diverter settings from the operations document.
#include "common/CdnOptimizerDiverterCfgMgr.h"

#include <algorithm>

#include "common/JsonLookup.h"

namespace kvproxy {

// Takes the optimizer's process name out of an operations document and answers whether a host is
// in the configured domains. An update fetches the operations array, picks the map-file operations
// from it and stores the name from each well-formed value. The domain lists that the host test
// reads are not changed by an update.
const JsonValue* operationsOf(const JsonValue& root, const char* illegalPrefix, ConfigNotes& notes)
{
    const JsonValue* operations = json::arrayMember(root, "operations");
    if (operations == nullptr || operations->Empty()) {
        notes.addf(NoteLevel::Error, "%s %s", illegalPrefix, json::writeCompact(root).c_str());
        return nullptr;
    }
    return operations;
}

std::optional<std::string> mapFileProxyName(const JsonValue& value)
{
    // The map file's name and size serve only as a check of form; just the process name is
    // returned.
    const JsonValue* size = json::member(value, "mapfile_size");
    if (!json::stringMember(value, "mapfile_name") || size == nullptr || !size->IsInt()) {
        return std::nullopt;
    }
    return json::textMember(value, "cdn_proxy_name");
}

void CdnOptimizerDiverterCfgMgr::update(const JsonValue& root, ConfigNotes& notes)
{
    const JsonValue* operations = operationsOf(root, "Cdn Optimizer Diverter CfgMgr parameter illegal", notes);
    if (operations == nullptr) {
        return;
    }
    forEachOperation(*operations, "pleso_mapfile", [&](const JsonValue& value) {
        if (std::optional<std::string> name = mapFileProxyName(value)) {
            m_verified = false;
            m_cdnProxyName = std::move(*name);
            notes.addf(NoteLevel::Info, "Cdn Optimizer Diverter CfgMgr verified %d", m_verified ? 1 : 0);
        }
        // Going on after each value means the last well-formed one wins; a malformed one leaves
        // the stored name alone.
        return true;
    });
}

bool CdnOptimizerDiverterCfgMgr::matchDomain(const std::string& host) const
{
    if (std::find(m_domains.begin(), m_domains.end(), host) != m_domains.end()) {
        return true;
    }
    // Unlike the exact comparison above, a pattern may match anywhere in the host: an unanchored
    // one for a domain also matches its subdomains.
    for (const std::shared_ptr<const re2::RE2>& pattern : m_domainPatterns) {
        if (pattern && pattern->ok() && re2::RE2::PartialMatch(host, *pattern)) {
            return true;
        }
    }
    return false;
}

} // namespace kvproxy
