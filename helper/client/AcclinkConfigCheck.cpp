// Shape checks of the access link and local server sections of a divert configuration document.
#include "client/AcclinkConfigCheck.h"

#include "common/JsonLookup.h"

namespace kvproxy {

namespace {

// Checks the form of a divert document section by section, stopping at the first fault with one
// error note. The legacy and local sections may be settled by an unsigned "handle" alone;
// otherwise, as in the current form, the required members run through a table of key, class test
// and error text. The check functions at the end run the eval functions inside withLoggedNotes.
// Only presence and class are judged, so an empty string or an empty array passes.
struct RequiredKey {
    const char* key;
    bool (*hasClass)(const JsonValue&);
    const char* missing;
};

bool isString(const JsonValue& v)
{
    return v.IsString();
}
bool isArray(const JsonValue& v)
{
    return v.IsArray();
}
bool isUnsigned(const JsonValue& v)
{
    return v.IsUint();
}

// Walks the table in order, so the first bad row decides the note and later rows go untested. N is
// deduced from the array, so a row can be added without keeping a count.
template <size_t N> bool evalRequired(const JsonValue& section, const RequiredKey (&keys)[N], ConfigNotes& notes)
{
    for (const RequiredKey& required : keys) {
        const JsonValue* value = json::member(section, required.key);
        // The null test must come first, as the class test dereferences the value.
        if (value == nullptr || !required.hasClass(*value)) {
            notes.error(required.missing);
            return false;
        }
    }
    return true;
}

// A section with "handle" is accepted on that alone when it is an unsigned number. Returns the
// verdict when "handle" decides, nothing when the section must be looked at further.
std::optional<bool> evalHandle(const JsonValue& section, const char* invalid, ConfigNotes& notes)
{
    const JsonValue* handle = json::member(section, "handle");
    if (handle == nullptr) {
        return std::nullopt;
    }
    // Zero passes too; a string such as "7" or a negative number ends in the error below.
    if (handle->IsUint()) {
        return true;
    }
    notes.error(invalid);
    return false;
}

bool evalCurrentAcclink(const JsonValue& acclink, ConfigNotes& notes)
{
    if (!acclink.IsObject()) {
        notes.error("acclink is invalid");
        return false;
    }
    const JsonValue* cn2Config = json::member(acclink, "cn2_config");
    if (cn2Config == nullptr) {
        notes.error("no cn2_config found");
        return false;
    }
    if (!cn2Config->IsObject()) {
        notes.error("cn2_config is invalid");
        return false;
    }
    // readCn2Addresses also reads "cn2_bgp_ip", which stays optional here.
    static constexpr RequiredKey kKeys[] = {
        {"cn2_load_ip", isArray, "cn2_load_ip is invalid of cn2_config"},
        {"cn2_down_ip", isArray, "cn2_down_ip is invalid of cn2_config"},
    };
    return evalRequired(*cn2Config, kKeys, notes);
}

bool evalLegacyCn2(const JsonValue& root, ConfigNotes& notes)
{
    const JsonValue* cn2 = json::objectMember(root, "cn2");
    if (cn2 == nullptr) {
        notes.error("divert config not have the cn2 object");
        return false;
    }
    // The condition tests whether a verdict exists, not its value: handle 5 returns true at once,
    // handle "5" returns false, and only a missing handle goes on to "server".
    if (auto verdict = evalHandle(*cn2, "cn2 config handle is invalied", notes)) {
        return *verdict;
    }
    const JsonValue* server = json::objectMember(*cn2, "server");
    if (server == nullptr) {
        notes.error("divert config not have the cn2 server object");
        return false;
    }
    static constexpr RequiredKey kKeys[] = {
        {"username", isString, "cn2 config username is invalied"},
        {"server_addr", isString, "cn2 config server_addr is invalied"},
        {"download_server_addr", isString, "cn2 config download_server_addr is invalied"},
        {"portList", isArray, "cn2 config portList is invalied"},
    };
    return evalRequired(*server, kKeys, notes);
}

} // namespace

bool evalAcclinkConfig(const JsonValue& document, ConfigNotes& notes)
{
    // Presence alone picks the form: "acclink": 5 fails as invalid even beside a good "cn2", which
    // is not consulted then.
    if (const JsonValue* acclink = json::member(document, "acclink")) {
        return evalCurrentAcclink(*acclink, notes);
    }
    return evalLegacyCn2(document, notes);
}

bool evalLocalDivertConfig(const JsonValue& document, ConfigNotes& notes)
{
    const JsonValue* local = json::objectMember(document, "local");
    if (local == nullptr) {
        notes.error("divert config not have the local object");
        return false;
    }
    // An accepted handle skips the "server" check, so a true result does not prove that
    // "localaddress" or "mark" exists.
    if (auto verdict = evalHandle(*local, "local divert config handle is invalied", notes)) {
        return *verdict;
    }
    const JsonValue* server = json::objectMember(*local, "server");
    if (server == nullptr) {
        notes.error("divert config not have the local  server object");
        return false;
    }
    static constexpr RequiredKey kKeys[] = {
        {"localaddress", isString, "local divert config is localaddress invalied"},
        {"localdnsservers", isArray, "local divert config localdnsserver is invalied"},
        {"mark", isUnsigned, "local divert config mark is invalied"},
    };
    return evalRequired(*server, kKeys, notes);
}

bool checkAcclinkConfig(const JsonValue& root, bool /*checkCn2*/)
{
    return withLoggedNotes([&](ConfigNotes& notes) { return evalAcclinkConfig(root, notes); });
}

bool checkLocalDivertConfig(const JsonValue& root)
{
    return withLoggedNotes([&](ConfigNotes& notes) { return evalLocalDivertConfig(root, notes); });
}

} // namespace kvproxy
