// Default rules. "local" and "block" reuse the first configured outbound of that kind, in the
// order the outbounds were configured, so the choice is the same on every run.
#include "dispatcher/router/DefaultConfigParser.h"

#include "common/FarloLog.h"
#include "common/Singleton.h"
#include "dispatcher/proxy/OutboundCreatorRegister.h"
#include "dispatcher/router/PortListParser.h"

namespace dispatcher {
namespace {

// Turns up to three string settings of the divert object into default rules, in table order. Each
// handler name is resolved to an outbound tag, creating the outbound in the manager when the tag
// is still free, and the rule is appended only if that succeeded. Configured outbounds must
// already be in the manager, or "local" and "block" find nothing to reuse. The next parser runs
// after these rules are in place.
struct DefaultRow {
    const char* key;
    const char* tagName;
    RoutingRuleType type;
    const char* dport;
};

constexpr DefaultRow kDefaultRows[] = {
    {"defaultRoutingHandler", "default_routing", RULE_TYPE_IP, "!53"},
    {"defaultDnsHandler", "default_dns", RULE_TYPE_DNS, "53"},
    {"defaultDomainHandler", "default_domain", RULE_TYPE_DOMAIN, "!53"},
};

} // namespace

void DefaultConfigParser::parse(const RoutingConfigPtr& config)
{
    addDefaultRules(config);
    BaseRoutingConfigParser::parse(config);
}

void DefaultConfigParser::addDefaultRules(const RoutingConfigPtr& config)
{
    const rapidjson::Value& divert = m_config;
    for (const DefaultRow& row : kDefaultRows) {
        if (!divert.IsObject()) {
            break;
        }
        auto it = divert.FindMember(row.key);
        // A missing or non-string setting skips its own row only; the remaining rows are still
        // handled.
        if (it == divert.MemberEnd() || !it->value.IsString()) {
            continue;
        }
        const std::string handler(it->value.GetString(), it->value.GetStringLength());
        // For the DNS row, "cn2" gives the tag "default_dns_to_cn2", "tunnel" gives "default_dns",
        // and "local" gives the first configured local outbound's tag, or "default_dns" if there
        // is none.
        const std::string tag = resolveHandlerTag(handler, row.tagName, row.tagName, row.tagName, true);
        if (tag.empty()) {
            continue;
        }
        auto record = std::make_shared<RoutingRuleConfig>();
        record->type = row.type;
        record->outboundTag = tag;
        record->dport.emplace();
        parsePortList(*record->dport, row.dport);
        config->rules.push_back(std::move(record));
    }
    KV_LOG_DEBUG("rule totaol count %zu", config->rules.size());
}

std::string DefaultConfigParser::resolveHandlerTag(const std::string& handler, const std::string& localTag,
                                                   const std::string& blockTag, const std::string& tunnelTag,
                                                   bool suffix)
{
    rapidjson::Document setting(rapidjson::kObjectType);
    rapidjson::Value inner(rapidjson::kObjectType);
    std::string tag;
    std::string handlerType;
    if (handler == "local" || handler == "block") {
        // The manager lists tagged handlers only, so a match gives a usable tag and an empty tag
        // afterwards means that no handler of this kind was found.
        for (OutboundHandler* existing : m_outboundManager->handlers()) {
            if (existing->handlerName() == handler) {
                tag = existing->tag();
                break;
            }
        }
        if (tag.empty()) {
            tag = handler == "local" ? localTag : blockTag;
        }
        handlerType = handler;
    } else {
        tag = tunnelTag;
        handlerType = "tunnel";
        // Plain "tunnel" needs no divertType, so the inner setting stays empty; another name is
        // passed on as the divert type.
        if (handler != "tunnel") {
            inner.AddMember("divertType", rapidjson::Value(handler.c_str(), setting.GetAllocator()),
                            setting.GetAllocator());
            if (suffix) {
                tag += "_to_" + handler;
            }
        }
    }
    // AddMember moves inner and leaves it null, so divertType has to be added before this step.
    setting.AddMember("setting", inner, setting.GetAllocator());
    return ensureOutbound(tag, handlerType, setting) ? tag : std::string();
}

bool DefaultConfigParser::ensureOutbound(const std::string& tag, const std::string& handlerType,
                                         const rapidjson::Value& setting)
{
    // A handler already under the tag is kept as it is; the type and setting passed in are used
    // only for a new outbound.
    if (m_outboundManager->get(tag) != nullptr) {
        return true;
    }
    OutboundPtr outbound = kvproxy::Singleton<OutboundCreatorRegister>::instance()->create(handlerType, "", setting);
    if (!outbound) {
        return false;
    }
    return m_outboundManager->add(std::make_unique<WrapHandler>(handlerType, tag, std::move(outbound)));
}

} // namespace dispatcher
