// DNS replacement and DNS cache lists merged into the divert document.
#include "client/DnsOverrides.h"

#include <map>
#include <vector>

#include "common/ClientConfigure.h"
#include "common/JsonLookup.h"

namespace kvproxy {

namespace {

using Allocator = rapidjson::Document::AllocatorType;

std::string textOr(const JsonValue& object, const char* key)
{
    const JsonValue* value = json::stringMember(object, key);
    return value != nullptr ? std::string(value->GetString(), value->GetStringLength()) : std::string();
}

// Look-ups go through the const member search: comparing rapidjson's mutable member iterators is
// ambiguous under C++20's reversed operators.
JsonValue* mutableMember(JsonValue& object, const char* key)
{
    return const_cast<JsonValue*>(json::member(static_cast<const JsonValue&>(object), key));
}

JsonValue stringValue(const std::string& text, Allocator& allocator)
{
    return JsonValue(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// Overrides of the replacement list: domain -> address; a later entry for a domain wins.
std::map<std::string, std::string> replacementMap(const JsonValue& list)
{
    std::map<std::string, std::string> map;
    for (const JsonValue& entry : list.GetArray()) {
        if (entry.IsObject()) {
            map[textOr(entry, "domain")] = textOr(entry, "ip");
        }
    }
    return map;
}

// Overrides of the cache list: name -> its non-empty local addresses, in order.
std::map<std::string, std::vector<std::string>> cacheMap(const JsonValue& list)
{
    std::map<std::string, std::vector<std::string>> map;
    for (const JsonValue& entry : list.GetArray()) {
        if (!entry.IsObject()) {
            continue;
        }
        std::vector<std::string> addresses;
        if (const JsonValue* localIp = json::arrayMember(entry, "localIp")) {
            for (const JsonValue& address : localIp->GetArray()) {
                if (address.IsString() && address.GetStringLength() > 0) {
                    addresses.emplace_back(address.GetString(), address.GetStringLength());
                }
            }
        }
        map[textOr(entry, "domainName")] = std::move(addresses);
    }
    return map;
}

JsonValue addressArray(const std::vector<std::string>& addresses, Allocator& allocator)
{
    JsonValue array(rapidjson::kArrayType);
    for (const std::string& address : addresses) {
        array.PushBack(stringValue(address, allocator), allocator);
    }
    return array;
}

void setMember(JsonValue& object, const char* key, JsonValue value, Allocator& allocator)
{
    if (JsonValue* existing = mutableMember(object, key)) {
        *existing = std::move(value);
    } else {
        object.AddMember(JsonValue(key, allocator), std::move(value), allocator);
    }
}

// Walks the document's list: an entry named in the map takes the override, whose key is then used
// up, so a second entry of the same name keeps its own value. Names left over are appended.
template <typename Map, typename Apply, typename Make>
void mergeList(JsonValue& list, Map map, const char* nameKey, Apply apply, Make make, Allocator& allocator)
{
    for (JsonValue& entry : list.GetArray()) {
        if (!entry.IsObject()) {
            continue;
        }
        const JsonValue* name = json::stringMember(entry, nameKey);
        if (name == nullptr) {
            continue;
        }
        auto it = map.find(std::string(name->GetString(), name->GetStringLength()));
        if (it == map.end()) {
            continue;
        }
        apply(entry, it->second);
        map.erase(it);
    }
    for (const auto& [key, value] : map) {
        list.PushBack(make(key, value), allocator);
    }
}

// The document's list to merge into. A document without one takes the overrides' list as it is
// (nullptr returned: nothing left to merge); a member of another class is left alone (nullptr).
JsonValue* mergeTarget(JsonValue& root, const char* key, const JsonValue& overrides, Allocator& allocator)
{
    JsonValue* found = mutableMember(root, key);
    if (found == nullptr) {
        JsonValue copied;
        json::copy(overrides, copied, allocator);
        root.AddMember(JsonValue(key, allocator), copied, allocator);
        return nullptr;
    }
    return found->IsArray() ? found : nullptr;
}

void mergeReplacements(JsonValue& root, const JsonValue& overrides, Allocator& allocator)
{
    const JsonValue* list = json::arrayMember(overrides, "dnsResponseReplace");
    if (list == nullptr) {
        return;
    }
    JsonValue* target = mergeTarget(root, "dnsResponseReplace", *list, allocator);
    if (target == nullptr) {
        return;
    }
    mergeList(
        *target, replacementMap(*list), "domain",
        [&](JsonValue& entry, const std::string& ip) {
            if (JsonValue* address = mutableMember(entry, "ip")) {
                *address = stringValue(ip, allocator);
            }
        },
        [&](const std::string& domain, const std::string& ip) {
            JsonValue entry(rapidjson::kObjectType);
            entry.AddMember("domain", stringValue(domain, allocator), allocator);
            entry.AddMember("ip", stringValue(ip, allocator), allocator);
            return entry;
        },
        allocator);
}

void mergeCache(JsonValue& root, const JsonValue& overrides, Allocator& allocator)
{
    const JsonValue* list = json::arrayMember(overrides, "dnsCache");
    if (list == nullptr) {
        return;
    }
    JsonValue* target = mergeTarget(root, "dnsCache", *list, allocator);
    if (target == nullptr) {
        return;
    }
    mergeList(
        *target, cacheMap(*list), "domainName",
        [&](JsonValue& entry, const std::vector<std::string>& addresses) {
            setMember(entry, "localIp", addressArray(addresses, allocator), allocator);
        },
        [&](const std::string& name, const std::vector<std::string>& addresses) {
            JsonValue entry(rapidjson::kObjectType);
            entry.AddMember("domainName", stringValue(name, allocator), allocator);
            entry.AddMember("localIp", addressArray(addresses, allocator), allocator);
            return entry;
        },
        allocator);
}

} // namespace

void mergeDnsOverrides(std::string_view overrides, rapidjson::Document& divert)
{
    rapidjson::Document overridesDocument;
    parseConfigText(overrides, overridesDocument);
    if (divert.IsObject()) {
        mergeReplacements(divert, overridesDocument, divert.GetAllocator());
        mergeCache(divert, overridesDocument, divert.GetAllocator());
    }
}

std::string mergeDnsOverrides(std::string_view overrides, std::string_view divertText)
{
    // Hostile depth reads as invalid JSON (writing the merged tree recurses once per level).
    rapidjson::Document document;
    if (parseConfigText(divertText, document) != JsonText::Parsed) {
        return "null";
    }
    mergeDnsOverrides(overrides, document);
    return json::writeCompact(document);
}

void parseDnsOverrides(std::string& divertText, rapidjson::Document& document, JsonText read)
{
    const std::string overrides = Singleton<ClientConfigure>::instance()->m_mobile_cdn;
    if (overrides.empty()) {
        return;
    }
    if (read != JsonText::Parsed) {
        document.SetNull();
        divertText = "null";
        return;
    }
    mergeDnsOverrides(overrides, document);
    divertText = json::writeCompact(document);
}

} // namespace kvproxy
