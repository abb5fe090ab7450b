// Start configuration: the TLS server names, from the "global_config" entry "DOVERIZ_TLS_SNI"
// (JSON text of an array of names, or such an array itself), else from the root "SNI" array.
// Blank names (empty or white space only) are dropped: the relay's certificate is checked against
// the announced name, and a blank one would ask OpenSSL to check no name at all.
#include <algorithm>
#include <cctype>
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

bool isBlank(const char* text, size_t size)
{
    return std::all_of(text, text + size, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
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
        if (name.IsString() && !isBlank(name.GetString(), name.GetStringLength())) {
            names.insert(json::cText(name));
        }
    }
    if (!names.empty()) {
        Singleton<ClientConfigure>::instance()->m_sni = std::move(names);
    }
}

} // namespace kvproxy
