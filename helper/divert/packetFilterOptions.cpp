// The packet filter's run-time changes: the "divert" operations of an operations document (port
// rules, domain actions, DNS answer rewrites), the answer rewrites of a divert document, the
// hosts-override and HTTP-intercept sets, the two hooks, and the lookups the gateway's TCP intake
// makes for hosts-override addresses.
#include "divert/packetFilter.h"

#include <arpa/inet.h>

#include <exception>
#include <optional>
#include <string_view>

#include <rapidjson/document.h>

#include "common/ClientConfigure.h"
#include "common/DivertSections.h"
#include "common/EngineThread.h"
#include "common/FarloLog.h"
#include "common/JsonLookup.h"
#include "common/OperationList.h"
#include "common/ip/IPv4Addr.h"
#include "divert/dnsManager.h"
#include "divert/quintupleRuleReader.h"
#include "divert/routeManager.h"
#include "domainmatch/HostName.h"
#include "host/domainsHttpIntercept.h"

namespace kvproxy {
namespace {

constexpr uint32_t kNoHostsOverrideMode = 10;

// One {"domain": text, "ip": text} element of a rewrite list; nothing for an element of another
// form.
struct RewriteEntry {
    std::string domain;
    std::string ip;
};

std::optional<RewriteEntry> readRewriteEntry(const JsonValue& element)
{
    std::optional<std::string> domain = json::textMember(element, "domain");
    std::optional<std::string> ip = json::textMember(element, "ip");
    if (!domain || !ip) {
        return std::nullopt;
    }
    // Kept in the one matching form of names (RFC 4343: DNS names ignore case).
    return RewriteEntry{Router::NormalizeHostName(*domain), std::move(*ip)};
}

// The rewrite address (network byte order) of an entry's "ip" text, read by the engine's one IPv4
// text reader. inet_addr answered an unreadable text with the all-ones address, which would then
// be handed to the game as the domain's address; such an entry is refused instead.
std::optional<uint32_t> readRewriteAddress(const RewriteEntry& entry)
{
    const std::optional<uint32_t> address = IPv4::readAddress(entry.ip);
    if (!address) {
        KV_LOG_WARN("refuse dns rewrite of domain:%s, ip:%s is not an IPv4 address", entry.domain.c_str(),
                    entry.ip.c_str());
        return std::nullopt;
    }
    return htonl(*address);
}

} // namespace

void PacketFilter::initDnsResponseReplace(const JsonValue& document)
{
    // A domain keeps the first address it gets: the root list before the hosts list, an earlier
    // document before a later one.
    auto load = [this](const JsonValue* list, bool logEach) {
        if (list == nullptr) {
            return;
        }
        for (const JsonValue& element : list->GetArray()) {
            std::optional<RewriteEntry> entry = readRewriteEntry(element);
            if (!entry) {
                continue;
            }
            if (logEach) {
                KV_LOG_DEBUG("domain:%s to host:%s", entry->domain.c_str(), entry->ip.c_str());
            }
            if (dnsResponseReplaceMap.count(entry->domain) != 0) {
                continue;
            }
            if (std::optional<uint32_t> address = readRewriteAddress(*entry)) {
                dnsResponseReplaceMap.emplace(std::move(entry->domain), *address);
            }
        }
    };
    load(json::arrayMember(document, "dnsResponseReplace"), false);
    const JsonValue* dns = divertDnsSection(document);
    load(dns != nullptr ? json::arrayMember(*dns, "hosts") : nullptr, true);
}

void PacketFilter::initDomainsModify(const JsonValue& document)
{
    assertEngineThread();
    if (domainsModify || Singleton<ClientConfigure>::instance()->defaultConfig().m_mode == kNoHostsOverrideMode) {
        return;
    }
    DomainsModify::Settings settings;
    settings.hostMonitor = Singleton<ClientConfigure>::instance()->m_enableHostMonitor;
    settings.resolver = hostsResolver;
    auto modify = std::make_shared<DomainsModify>(ioContext, std::move(settings));
    // Asked on the engine thread when a host monitor reports; the copy keeps the DNS manager alive
    // until the overrides stop.
    std::shared_ptr<DnsManager> dns = dnsManager;
    DomainActionLookup lookup = [dns](const std::string& domain) {
        bool usedDefault = false;
        return dns->lookUpDomain(domain, true, usedDefault);
    };
    try {
        modify->init(std::move(lookup), document);
    } catch (const std::exception& e) {
        // No resolver thread: keep nothing half made, so a later document may try again.
        KV_LOG_ERROR("hosts overrides not started: %s", e.what());
        modify->stop();
        return;
    }
    domainsModify = std::move(modify);
}

void PacketFilter::initHttpIntercept(const JsonValue&)
{
    const ClientConfigure* config = Singleton<ClientConfigure>::instance();
    if (httpIntercept || config->m_rpcAddress.empty()) {
        return;
    }
    httpIntercept = std::make_shared<DomainsHttpIntercept>();
    httpIntercept->init(dnsManager, config->m_superProxyDomains);
}

void PacketFilter::updateDnsConfig(const std::string& divertText)
{
    rapidjson::Document document;
    parseConfigText(divertText, document);
    const JsonValue* divert = json::objectMember(document, "divert");
    if (divert != nullptr && json::stringMember(*divert, "apiVersion") != nullptr) {
        parseDnsConfig(document);
    } else {
        parseDomainNameConfig(document);
    }
}

void PacketFilter::setDivertOption(const std::string& operationsText)
{
    assertEngineThread();
    forEachOperation(operationsText, "divert", [&](const JsonValue& value) {
        const JsonValue* option = json::stringMember(value, "option");
        if (option == nullptr) {
            KV_LOG_ERROR("divert option do not have option:%s", operationsText.c_str());
            return;
        }
        std::string_view name(option->GetString(), option->GetStringLength());
        if (name == "add" || name == "delete") {
            applyPortRule(value, name == "add");
        } else if (name == "changeDNSRequest" || name == "changeDNSResponse") {
            applyDomainActionChange(value, name == "changeDNSRequest");
        } else if (name == "host") {
            applyHostsChange(value);
        }
    });
}

void PacketFilter::applyPortRule(const JsonValue& value, bool add)
{
    QuintupleRule rule;
    rule.exclusiveAction = 2;
    rule.isGame = 0;
    std::string reason;
    if (!readPortRule(value, rule, true, reason)) {
        // A refused value drops this rule only; the document's other operations still apply.
        if (!reason.empty()) {
            KV_LOG_ERROR("divert option %s dropped: %s", add ? "add" : "delete", reason.c_str());
        }
        return;
    }
    if (add) {
        quintupleRouteManager->addRoute(rule);
        KV_LOG_DEBUG("add port:%d outtag:%s", static_cast<int>(rule.destPort), rule.action.c_str());
    } else {
        quintupleRouteManager->removeRoute(rule);
        KV_LOG_DEBUG("delete port:%d outtag:%s", static_cast<int>(rule.destPort), rule.action.c_str());
    }
}

void PacketFilter::applyDomainActionChange(const JsonValue& value, bool isRequest)
{
    const JsonValue* domains = json::arrayMember(value, "domains");
    std::optional<std::string> action = json::textMember(value, "outTag");
    if (domains == nullptr || !action) {
        return;
    }
    std::set<std::string> names;
    for (const JsonValue& element : domains->GetArray()) {
        if (!element.IsString()) {
            continue;
        }
        std::string name = json::cText(element);
        KV_LOG_DEBUG("change domain:%s to %s, is isRequest:%d", name.c_str(), action->c_str(), isRequest ? 1 : 0);
        names.insert(std::move(name));
    }
    setDnsVector(*action, names, isRequest);
}

void PacketFilter::applyHostsChange(const JsonValue& value)
{
    const JsonValue* hosts = json::arrayMember(value, "hosts");
    if (hosts == nullptr) {
        return;
    }
    for (const JsonValue& element : hosts->GetArray()) {
        std::optional<RewriteEntry> entry = readRewriteEntry(element);
        if (!entry) {
            continue;
        }
        if (entry->ip.empty()) {
            dnsResponseReplaceMap.erase(entry->domain);
            KV_LOG_DEBUG("erase domain:%s", entry->domain.c_str());
            continue;
        }
        // An unreadable address leaves the domain's current rewrite as it was.
        std::optional<uint32_t> address = readRewriteAddress(*entry);
        if (!address) {
            continue;
        }
        dnsResponseReplaceMap[entry->domain] = *address;
        KV_LOG_DEBUG("change domain:%s to host:%s, dnsResponseReplaceMap.size():%d, this:%p", entry->domain.c_str(),
                     entry->ip.c_str(), static_cast<int>(dnsResponseReplaceMap.size()), static_cast<void*>(this));
    }
}

void PacketFilter::setDomainCallbacks(const DnsRouteCallback& dnsRoute, const DomainActionCallback& domainAction)
{
    dnsRouteCallback = dnsRoute;
    domainActionCallback = domainAction;
}

std::string PacketFilter::lookUpTunnelIpByLocalIp(const std::string& localIp)
{
    return domainsModify ? domainsModify->lookUpByLocalIp(localIp) : std::string();
}

std::string PacketFilter::lookUpHostByIp(const std::string& tunnelIp)
{
    return domainsModify ? domainsModify->lookUpByIp(tunnelIp) : std::string();
}

void PacketFilter::addResolvedIps(const std::string& domain, const std::vector<uint32_t>& addresses,
                                  const std::string& action)
{
    if (!httpIntercept || addresses.empty()) {
        return;
    }
    httpIntercept->addDomainIp(domain, addresses);
    if (action.empty()) {
        return;
    }
    for (uint32_t address : addresses) {
        routeManager->addHostRoute(ntohl(address), action);
    }
}

void PacketFilter::consolidateDivertConfig(const std::string&)
{
}

} // namespace kvproxy
