// Rule grammar: keys are read in a fixed order; a key of another JSON type than expected counts
// as absent. A rule is refused for an empty "outboundTag", for addresses on a domain rule and for
// an "isGame" text other than "true"/"false".
#include "dispatcher/router/RoutingConfigParser.h"

#include "common/FarloLog.h"
#include "common/JsonLookup.h"
#include "common/StringUtils.h"
#include "dispatcher/router/DomainEntryParser.h"
#include "dispatcher/router/PortListParser.h"
#include "dispatcher/router/PortMatcher.h"

namespace dispatcher {
namespace {

// Null stands for both a missing key and a value that is no object. A non-null result points into
// the JSON document and is valid only as long as that document is.
const rapidjson::Value* member(const rapidjson::Value& object, const char* name)
{
    // RapidJSON allows FindMember on objects only, and callers pass in values whose type they have
    // not tested.
    if (!object.IsObject()) {
        return nullptr;
    }
    auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

const rapidjson::Value* stringMember(const rapidjson::Value& object, const char* name)
{
    const rapidjson::Value* value = member(object, name);
    return value != nullptr && value->IsString() ? value : nullptr;
}

std::string textOf(const rapidjson::Value& value)
{
    return std::string(value.GetString(), value.GetStringLength());
}

void readNameList(const rapidjson::Value& rule, const char* name, std::vector<std::string>& out)
{
    const rapidjson::Value* value = stringMember(rule, name);
    if (value == nullptr || value->GetStringLength() == 0) {
        return;
    }
    for (std::string& piece : kvproxy::splitString(textOf(*value), ",")) {
        out.push_back(std::move(piece));
    }
}

// An integral number in the signed 32-bit range, stored as its unsigned 32-bit form.
void readCount(const rapidjson::Value& rule, const char* name, uint32_t& out)
{
    const rapidjson::Value* value = member(rule, name);
    // IsInt turns down 3000000000 and 1.5, and out then keeps its earlier value. A negative number
    // wraps in the cast: -1 is stored as 4294967295.
    if (value != nullptr && value->IsInt()) {
        out = static_cast<uint32_t>(value->GetInt());
    }
}

// "dip"/"sip": refused on a domain rule; every element makes the rule an address rule unless its
// destination ports admit DNS.
bool readAddresses(const rapidjson::Value& rule, const char* name, bool dnsPort, RoutingRuleConfig& record,
                   std::vector<std::string>& out)
{
    const rapidjson::Value* value = member(rule, name);
    if (value == nullptr || !value->IsArray()) {
        return true;
    }
    // Only the domain type is refused, so a "sip" list still passes after "dip" has set
    // RULE_TYPE_IP. A rule with domains whose ports admit 53 is still RULE_TYPE_DNS here and may
    // carry addresses too.
    if (record.type == RULE_TYPE_DOMAIN) {
        KV_LOG_ERROR("this is a domain rule but has ip condition %d, %d", dnsPort ? 1 : 0, record.type);
        return false;
    }
    for (const rapidjson::Value& element : value->GetArray()) {
        if (element.IsString()) {
            out.push_back(textOf(element));
        }
        if (!dnsPort) {
            record.type = RULE_TYPE_IP;
        }
    }
    return true;
}

} // namespace

// A refused rule is logged and left out while the rest still load, so one bad entry does not cost
// the whole list.
void RoutingConfigParser::parse(const RoutingConfigPtr& config)
{
    const rapidjson::Value* routing = member(m_config, "routing");
    const rapidjson::Value* rules = routing != nullptr ? member(*routing, "rules") : nullptr;
    if (rules != nullptr && rules->IsArray()) {
        int index = 0;
        for (const rapidjson::Value& rule : rules->GetArray()) {
            if (RoutingRuleConfigPtr record = ParseRule(rule)) {
                config->rules.push_back(std::move(record));
            } else {
                KV_LOG_ERROR("ParseRule failed %d", index);
            }
            // Refused rules count as well, so the logged index is the zero-based position in the
            // "rules" array, not in config->rules.
            ++index;
        }
    }
    // The base parser comes last because the router tries rules in list order: whatever it appends
    // must stand behind the configured rules.
    BaseRoutingConfigParser::parse(config);
}

// The order of the keys matters. "dport" comes first because dnsPort decides whether domains or
// addresses may set the type; "domains" comes before "dip" and "sip" because readAddresses refuses
// a rule already typed as a domain rule.
RoutingRuleConfigPtr RoutingConfigParser::ParseRule(const rapidjson::Value& rule)
{
    auto record = std::make_shared<RoutingRuleConfig>();
    bool dnsPort = false;

    if (const rapidjson::Value* tag = stringMember(rule, "outboundTag")) {
        if (tag->GetStringLength() == 0) {
            KV_LOG_ERROR("this rule has no outbound key,%s", kvproxy::json::writeCompact(rule).c_str());
            return nullptr;
        }
        record->outboundTag = textOf(*tag);
    }
    if (const rapidjson::Value* dport = stringMember(rule, "dport")) {
        // Set before parsing, so a present key stays distinct from an absent one even when the
        // list ends up empty.
        record->dport.emplace();
        parsePortList(*record->dport, textOf(*dport));
        // A temporary matcher answers this with the same port logic that match uses. "50-60" and
        // "!80" both admit port 53 and give true; "443" gives false.
        dnsPort = PortMatcher(*record->dport, false).matchesDnsPort();
    }
    if (const rapidjson::Value* sport = stringMember(rule, "sport")) {
        record->sport.emplace();
        parsePortList(*record->sport, textOf(*sport));
    }
    if (const rapidjson::Value* domains = member(rule, "domains"); domains != nullptr && domains->IsArray()) {
        for (const rapidjson::Value& element : domains->GetArray()) {
            if (!element.IsString()) {
                continue;
            }
            record->namesDomains = true;
            std::vector<DomainEntryPtr> entries = parseDomainEntry(textOf(element));
            if (entries.empty()) {
                continue;
            }
            // Only the shared pointers are copied; entries that belong to the geosite list are not
            // duplicated per rule.
            record->domains.insert(record->domains.end(), entries.begin(), entries.end());
            // With a DNS port the type stays RULE_TYPE_DNS, which RuleTypeMatcher accepts with or
            // without a host name.
            if (!dnsPort) {
                record->type = RULE_TYPE_DOMAIN;
            }
        }
    }
    // A refusal of "dip" skips "sip"; either one drops the whole record, including the ports and
    // domains read so far.
    if (!readAddresses(rule, "dip", dnsPort, *record, record->dip) ||
        !readAddresses(rule, "sip", dnsPort, *record, record->sip)) {
        return nullptr;
    }
    readNameList(rule, "transportProtocol", record->transportProtocol);
    readNameList(rule, "appProtocol", record->appProtocol);
    if (const rapidjson::Value* isGame = stringMember(rule, "isGame");
        isGame != nullptr && isGame->GetStringLength() > 0) {
        const std::string text = textOf(*isGame);
        // Tested here because IsGameMatcher would take a text such as "yes" as "false" and keep
        // the rule alive with that meaning.
        if (text != "true" && text != "false") {
            KV_LOG_ERROR("isGame config is invalid %s", text.c_str());
            return nullptr;
        }
        record->isGame = text;
    }
    readCount(rule, "packetSize", record->packetSize);
    if (const rapidjson::Value* content = stringMember(rule, "packetContent")) {
        record->packetContent = textOf(*content);
    }
    readCount(rule, "packetCount", record->packetCount);
    KV_LOG_DEBUG("parse rule type %d", record->type);
    return record;
}

} // namespace dispatcher
