// Start configuration: the TLS server names, from the "global_config" entry "DOVERIZ_TLS_SNI"
// (JSON text of an array of names, or such an array itself), else from the root "SNI" array.
// Each name is read whole (with its length) and must meet the server-name rule
// (common/TlsServerName.h: one host name or an address literal the TLS library takes): the
// relay's certificate is checked against the announced name, and a name cut short at a NUL, or a
// blank one, would ask the TLS library to check no name at all, one led by a dot a whole domain. A
// name that fails is dropped with an error line.
#include <set>
#include <string>

#include "client/StartConfigSteps.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/JsonLookup.h"
#include "common/TlsServerName.h"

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

// Adds the name to `names` when it meets the rule; logs the refusal otherwise.
void addName(const JsonValue& value, std::set<std::string>& names)
{
    std::string name(value.GetString(), value.GetStringLength());
    if (const char* fault = tlsServerNameFault(name)) {
        KV_LOG_ERROR("TLS server name refused, it %s: \"%s\"", fault, tlsServerNameForLog(name).c_str());
        return;
    }
    names.insert(std::move(name));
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
            addName(name, names);
        }
    }
    if (!names.empty()) {
        Singleton<ClientConfigure>::instance()->m_sni = std::move(names);
    }
}

} // namespace kvproxy
