// The structured keys of a custom profile section: HA relay groups, KCP duplication rules, game
// start detection, data-traffic matching and latency-traffic rules.
#include <algorithm>

#include "common/AsciiCase.h"
#include "common/FarloLog.h"
#include "common/JsonLookup.h"
#include "common/ProfileKeys.h"

namespace kvproxy {

namespace {

// Bounds only the fixed count; the "dup" of a listed rule has its own ceiling of 255.
constexpr uint8_t kMaxFixedDup = 5;

// Builds one group, or none unless both arrays and the tag text are present. Unusable elements
// inside the arrays are dropped singly, so the two lists can differ in length: two addresses with
// ports [80, 70000] give two addresses and one port. Nothing here pairs them by position.
std::optional<HaProxyConfig> haProxyGroup(const JsonValue& element)
{
    const JsonValue* addresses = json::arrayMember(element, "haAddress");
    const JsonValue* ports = json::arrayMember(element, "haPort");
    auto outTag = json::textMember(element, "outTag");
    if (addresses == nullptr || ports == nullptr || !outTag) {
        return std::nullopt;
    }
    HaProxyConfig group;
    for (const JsonValue& address : addresses->GetArray()) {
        if (address.IsString()) {
            group.m_hapAddress.push_back(json::cText(address));
        }
    }
    for (const JsonValue& port : ports->GetArray()) {
        // Ports above 65535 are skipped like other non-ports, not cut to 16 bits.
        if (port.IsUint() && port.GetUint() <= 0xFFFF) {
            group.m_hapPort.push_back(static_cast<uint16_t>(port.GetUint()));
        }
    }
    group.m_outTag = std::move(*outTag);
    return group;
}

// Accepts the null pointer of an absent key, so callers can pass a lookup result straight in.
// Integers count as numbers too.
bool isNumber(const JsonValue* value)
{
    return value != nullptr && value->IsNumber();
}

} // namespace

void applyHaProxy(const JsonValue& list, ClientConfig& target)
{
    std::vector<HaProxyConfig> groups;
    for (const JsonValue& element : list.GetArray()) {
        if (auto group = haProxyGroup(element)) {
            groups.push_back(std::move(*group));
        }
    }
    // Replaced whole, even by an empty list.
    target.m_haProxy = std::move(groups);
}

// Works in one of two ways. A non-zero "fixedDup" is stored in the target record and ends the
// call, so the rule list is not read and the owners are not called. Otherwise the list goes to the
// owners and the target record stays untouched. A "fixedDup" of 300 is stored as 5, where plain
// narrowing would have made it 44.
void applyKcpDupRulers(const JsonValue& rulers, ClientConfig& target, ProfileRuleOwners* owners)
{
    if (auto fixed = json::unsignedMember(rulers, "fixedDup"); fixed && *fixed != 0) {
        // Capped before narrowing, so a large count never wraps to a small one.
        target.m_fixedDup = static_cast<uint8_t>(std::min<uint32_t>(*fixed, kMaxFixedDup));
        return;
    }
    const JsonValue* list = json::arrayMember(rulers, "rulers");
    // An empty list returns here and leaves the process-wide rules alone. A list whose elements
    // are all malformed does get further, and hands the owners an empty set.
    if (list == nullptr || list->Empty()) {
        return;
    }
    KV_LOG_DEBUG("kcp dup set rules, size:%d", static_cast<int>(list->Size()));
    std::vector<DupRuler> rules;
    for (const JsonValue& element : list->GetArray()) {
        const JsonValue* delayVariance = json::member(element, "delayVariance");
        const JsonValue* lostRate = json::member(element, "lostRate");
        auto dup = json::unsignedMember(element, "dup");
        // A rule needs all three values; one that lacks any of them is dropped and the rest keep
        // their order.
        if (!isNumber(delayVariance) || !isNumber(lostRate) || !dup) {
            continue;
        }
        KV_LOG_DEBUG("kcp dup set rules, dup:%u", *dup);
        // The fields are filled by position, so this order must follow the member order of
        // DupRuler. The count is limited before the cast: 300 becomes 255.
        rules.push_back(DupRuler{static_cast<float>(delayVariance->GetDouble()),
                                 static_cast<float>(lostRate->GetDouble()),
                                 static_cast<uint8_t>(std::min<uint32_t>(*dup, 0xFF))});
    }
    // Process-wide: the last profile that carries rules wins, whatever its game.
    if (owners != nullptr) {
        owners->setDupRules(rules);
    }
}

void applyHearthStoneDetection(const JsonValue& detection, ClientConfig& target)
{
    // A "value" that is no object has none of the members below.
    const JsonValue& value = json::objectOrEmpty(json::member(detection, "value"));
    auto startRule = json::textMember(value, "gameStartMatchRule");
    auto gameRule = json::textMember(value, "isGameMatchRule");
    const JsonValue* ports = json::arrayMember(value, "destPorts");
    // Checked before the target is touched, so an incomplete section changes nothing. After this
    // point ports go in one at a time through addDestPort, while both rule texts are overwritten.
    if (!startRule || !gameRule || ports == nullptr) {
        return;
    }
    for (const JsonValue& port : ports->GetArray()) {
        if (port.IsUint()) {
            target.addDestPort(port.GetUint());
        }
    }
    target.m_gameStartMatchRule = std::move(*startRule);
    target.m_isGameMatchRule = std::move(*gameRule);
}

// Splits its output between two records: protocols go to the evaluated game's record, while the
// size and count go to the main one under each listed name.
void applyDataTrafficMatching(const JsonValue& matching, ClientConfig& target, ClientConfig& main)
{
    auto size = json::unsignedMember(matching, "dataTrafficSize");
    auto count = json::unsignedMember(matching, "dataTrafficNum");
    const JsonValue* protocols = json::arrayMember(matching, "protocol");
    const JsonValue* names = json::arrayMember(matching, "gameName");
    // Tests presence, not value: a size or count of 0 passes, and so does an empty array.
    if (!size || !count || protocols == nullptr || names == nullptr) {
        return;
    }
    for (const JsonValue& protocol : protocols->GetArray()) {
        if (protocol.IsUint()) {
            target.addDataTrafficProtocol(protocol.GetUint());
        }
    }
    for (const JsonValue& name : names->GetArray()) {
        if (name.IsString()) {
            // The tables are keyed by the lower-case name, so "Abc" and "abc" reach the same entry
            // and lookups need the same folding.
            const std::string lower = asciiLower(json::cText(name));
            main.setDataTrafficNum(lower, *count);
            main.setDataTrafficSize(lower, *size);
        }
    }
}

void applyPingTrafficMatch(const JsonValue& match, ProfileRuleOwners* owners)
{
    // The null test comes first, so a run without owners logs no error.
    if (owners != nullptr && !owners->setPingTrafficMatch(match)) {
        KV_LOG_ERROR("parse ping traffic match rules error");
    }
}

} // namespace kvproxy
