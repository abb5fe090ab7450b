// Check of the split-flow rules of a divert configuration document.
#include "client/DivertConfigCheck.h"

#include "common/DivertSections.h"
#include "common/JsonLookup.h"

namespace kvproxy {

namespace {

// Shared by evalDivertRules and evalDivertConfig, so a missing section reads the same whichever of
// the two was called.
constexpr const char* kNoDivertObject = "vpn divert config don't have divert object";

// Every element of the named array member must be an action-list set.
bool evalActionListArray(const JsonValue& holder, const char* key, const char* missing, const char* elementFailed,
                         ConfigNotes& notes)
{
    // Null stands for an absent key as well as for a value that is no array, so both get the same
    // text.
    const JsonValue* array = json::arrayMember(holder, key);
    if (array == nullptr) {
        notes.error(missing);
        return false;
    }
    // An empty array passes. The first bad element ends the walk with two notes: if the second
    // "route" set lacks "cn2", evalActionLists notes the missing cn2 array, then elementFailed
    // adds that the route check failed.
    for (const JsonValue& set : array->GetArray()) {
        if (!evalActionLists(set, notes)) {
            notes.error(elementFailed);
            return false;
        }
    }
    return true;
}

// A server entry needs a string "outTag" and at least one of "domains" and "geosite". What the two
// lists hold is not examined, so an empty array is enough.
bool evalDnsServer(const JsonValue& server, ConfigNotes& notes)
{
    if (json::stringMember(server, "outTag") == nullptr) {
        notes.error("dns config don't have out_tag");
        return false;
    }
    // Looked up without a type, so that an absent list and a mistyped one get different texts:
    // with "domains":"a" and no "geosite" the first test passes and the array test below fails.
    const JsonValue* domains = json::member(server, "domains");
    const JsonValue* geosite = json::member(server, "geosite");
    if (domains == nullptr && geosite == nullptr) {
        notes.error("dns config don't have domains or geosite");
        return false;
    }
    // One good list does not excuse the other: an array "geosite" beside a string "domains" is
    // still refused.
    if ((domains != nullptr && !domains->IsArray()) || (geosite != nullptr && !geosite->IsArray())) {
        notes.error("dns config domains or geosite are illegal");
        return false;
    }
    return true;
}

} // namespace

// All five arrays must be present, though each may be empty and its elements are not looked at.
// The table order decides which one is reported: a set holding just "local" and "block" fails on
// "tunnel", and "cn2" is not mentioned.
bool evalActionLists(const JsonValue& set, ConfigNotes& notes)
{
    // The texts are the ones operators grep for; four of them carry two blanks.
    static constexpr struct {
        const char* key;
        const char* missing;
    } kLists[] = {
        {"local", "divert config don't have  local array"},
        {"tunnel", "divert config don't have  tunnel array"},
        {"cn2", "divert config don't have  cn2 array"},
        {"cn2_download", "divert config don't have cn2_download array"},
        {"block", "divert config don't have  block array"},
    };
    // A set that is not an object has none of its arrays.
    for (const auto& list : kLists) {
        if (json::arrayMember(set, list.key) == nullptr) {
            notes.error(list.missing);
            return false;
        }
    }
    return true;
}

bool evalDomainNameRules(const JsonValue& root, ConfigNotes& notes)
{
    const JsonValue* divert = divertSection(root);
    // A missing divert section and a missing "domain_name" both end in the null test below. Past
    // that test divert is known to be non-null, which the "route" look-up relies on.
    const JsonValue* domainName = divert ? json::objectMember(*divert, "domain_name") : nullptr;
    if (domainName == nullptr) {
        notes.error("divert config don't have domain name parse object");
        return false;
    }
    // The && chain stops at the first failing section, so later ones add no notes. "route" is
    // looked up in the divert section itself, beside "domain_name" and not inside it.
    return evalActionListArray(*domainName, "domain_name_parse", "divert config don't have domain name parse object",
                               "divert config check domain name parse object failed", notes) &&
           evalActionListArray(*domainName, "domain_name_data", "divert config don't have domain name data object",
                               "divert config check domain name data object failed", notes) &&
           evalActionListArray(*divert, "route", "divert config don't have route object",
                               "divert config check route object failed", notes);
}

// Checks the versioned form from the outside in: the dns section, its servers, then the routing
// section. The first failure returns, so a broken server hides any routing problem until it is
// corrected.
bool evalDnsRoutingRules(const JsonValue& root, ConfigNotes& notes)
{
    const JsonValue* dns = divertDnsSection(root);
    if (dns == nullptr) {
        notes.error("divert config don't have dns");
        return false;
    }
    const JsonValue* servers = json::arrayMember(*dns, "servers");
    if (servers == nullptr) {
        notes.error("dns config don't have servers object");
        return false;
    }
    // The key read is "defaultOutTag"; the logged text spells it default_out_tag. The same holds
    // for the routing section below.
    if (json::stringMember(*dns, "defaultOutTag") == nullptr) {
        notes.error("dns config don't have default_out_tag object");
        return false;
    }
    // No note is added here because evalDnsServer has already written one. An empty "servers"
    // array passes.
    for (const JsonValue& server : servers->GetArray()) {
        if (!evalDnsServer(server, notes)) {
            return false;
        }
    }
    // The routing rules are checked where the packet filter reads them, inside "dns"; a "routing"
    // beside "dns" is applied by nobody, so it does not stand in for the missing one.
    const JsonValue* routing = divertRoutingSection(root);
    if (routing == nullptr) {
        notes.error("divert config don't have routing");
        return false;
    }
    if (json::stringMember(*routing, "defaultOutTag") == nullptr) {
        notes.error("routing config don't have default_out_tag object");
        return false;
    }
    // Only the presence of the array is tested; the single rules are not examined.
    if (json::arrayMember(*routing, "rules") == nullptr) {
        notes.error("routing config don't have rules object");
        return false;
    }
    return true;
}

// Chooses the form to check and hands on the whole document, because both form checks look up
// their sections from the root.
bool evalDivertRules(const JsonValue& document, ConfigNotes& notes)
{
    const JsonValue* divert = divertSection(document);
    if (divert == nullptr) {
        notes.error(kNoDivertObject);
        return false;
    }
    // Informational only: a document without a string "confVersion" is checked just the same.
    if (const JsonValue* version = json::stringMember(*divert, "confVersion")) {
        notes.addf(NoteLevel::Info, "config version:%s", version->GetString());
    }
    // The packet filter takes the versioned form first, so a document that carries both forms is
    // checked in that form: the sections it will apply are the ones that must be well formed.
    if (json::stringMember(*divert, "apiVersion") != nullptr) {
        // The key counts only as a string: a numeric "apiVersion" does not select this form, and
        // the document is then judged by its "domain_name".
        return evalDnsRoutingRules(document, notes);
    }
    if (json::objectMember(*divert, "domain_name") != nullptr) {
        return evalDomainNameRules(document, notes);
    }
    notes.error("divert config don't have dns object");
    return false;
}

bool evalDivertConfig(const JsonValue& document, ConfigNotes& notes)
{
    // Tested here although evalDivertRules tests it too, so that a missing section gives one line
    // without the general failure line below.
    if (divertSection(document) == nullptr) {
        notes.error(kNoDivertObject);
        return false;
    }
    if (evalDivertRules(document, notes)) {
        return true;
    }
    // Comes after the specific notes, so the log shows the cause first and this summary last.
    notes.error("check divert config failed");
    return false;
}

bool checkDivertConfig(const JsonValue& root)
{
    // The eval functions call one another and not the check forms, so nested notes gather in this
    // one collection, in the order they were found.
    return withLoggedNotes([&](ConfigNotes& notes) { return evalDivertConfig(root, notes); });
}

bool checkDivertRules(const JsonValue& root)
{
    return withLoggedNotes([&](ConfigNotes& notes) { return evalDivertRules(root, notes); });
}

bool checkDomainNameRules(const JsonValue& root)
{
    return withLoggedNotes([&](ConfigNotes& notes) { return evalDomainNameRules(root, notes); });
}

bool checkDnsRoutingRules(const JsonValue& root)
{
    return withLoggedNotes([&](ConfigNotes& notes) { return evalDnsRoutingRules(root, notes); });
}

bool checkActionLists(const JsonValue& set)
{
    return withLoggedNotes([&](ConfigNotes& notes) { return evalActionLists(set, notes); });
}

} // namespace kvproxy
