// Start configuration: the TLS server names, from the "global_config" entry "DOVERIZ_TLS_SNI"
// (JSON text of an array of names, or such an array itself), else from the root "SNI" array.
#include <set>

#include "client/StartConfigSteps.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/JsonLookup.h"

namespace kvproxy {

namespace {

// The name list the entry gives, parsed into `names` when it is text; nullptr when it gives none.
const JsonValue* namesFromEntry(const JsonValue& entry, rapidjson::Document& names)
{
    KV_LOG_DEBUG("Parameter standardization SNI");
    if (!entry.IsString()) {
        KV_LOG_ERROR("DOVERIZ_TLS_SNI is not string");
        return entry.IsArray() ? &entry : nullptr;
    }
    parseConfigText(std::string_view(entry.GetString(), entry.GetStringLength()), names);
    if (!names.IsArray()) {
        return nullptr;
    }
    KV_LOG_DEBUG("DOVERIZ_TLS_SNI size: %d", static_cast<int>(names.Size()));
    return &names;
}

} // namespace

void readTlsNames(const JsonValue& root)
{
    rapidjson::Document parsed;
    const JsonValue* list = nullptr;
    if (const JsonValue* entry = getGlobalConfigValue(root, "DOVERIZ_TLS_SNI")) {
        list = namesFromEntry(*entry, parsed);
    }
    if (list == nullptr) {
        list = json::arrayMember(root, "SNI");
        if (list == nullptr) {
            return;
        }
        KV_LOG_DEBUG("SNI size: %d", static_cast<int>(list->Size()));
    }
    std::set<std::string> names;
    for (const JsonValue& name : list->GetArray()) {
        if (name.IsString()) {
            names.insert(json::cText(name));
        }
    }
    if (!names.empty()) {
        Singleton<ClientConfigure>::instance()->m_sni = std::move(names);
    }
}

} // namespace kvproxy
