// Applying a divert document to the packet filter: the form decides which section readers run,
// in a fixed order, then the geosite matcher is rebuilt, the defaults set and the DNS rewriting
// parts prepared.
#include "divert/packetFilter.h"

#include <optional>

#include <rapidjson/document.h>

#include "common/ClientConfigure.h"
#include "common/DivertSections.h"
#include "common/EngineThread.h"
#include "common/FarloLog.h"
#include "common/JsonLookup.h"
#include "divert/dnsManager.h"
#include "divert/dnsRoutingSection.h"
#include "divert/domainNameLists.h"
#include "divert/routeManager.h"
#include "http/SuperProxyStart.h"

namespace kvproxy {
namespace {

constexpr uint32_t kModeLocalDns = 10;

// The domain-name lists write through the filter's own table writers.
class FilterListSink : public DomainNameListSink {
public:
    FilterListSink(DnsManager& dns, PacketFilter& filter) : m_dns(dns), m_filter(filter) {}
    void setDomainAction(const std::string& name, const std::string& action, bool isRequest) override
    {
        m_dns.setDomainAction(name, action, isRequest);
    }
    void setIpVector(const std::string& action, const std::set<std::string>& addresses) override
    {
        m_filter.setIpVector(action, addresses);
    }

private:
    DnsManager& m_dns;
    PacketFilter& m_filter;
};

// The text of a section's member, empty when the section or the member is missing or not a text.
std::string sectionText(const JsonValue* section, const char* name)
{
    return section != nullptr ? json::textMember(*section, name).value_or(std::string()) : std::string();
}

uint32_t clientMode(uint32_t gameId)
{
    return Singleton<ClientConfigure>::instance()->getGameConfig(gameId).m_mode;
}

} // namespace

void PacketFilter::setDivertConfig(const std::string& text, bool dispatched)
{
    assertEngineThread();
    rapidjson::Document document;
    if (parseConfigText(text, document) == JsonText::TooDeep) {
        KV_LOG_ERROR("divert config of game %u nested deeper than %zu levels, refused", gameId, kMaxJsonDepth);
        return;
    }
    setDivertConfig(document, dispatched);
}

void PacketFilter::setDivertConfig(const JsonValue& document, bool dispatched)
{
    const JsonValue* divert = divertSection(document);
    const bool versioned = divert != nullptr && json::stringMember(*divert, "apiVersion") != nullptr;

    if (!dispatched) {
        if (versioned) {
            parseDnsConfig(document);
            parseTuples(document);
            // A missing default is the empty action: the tables then have no default and the
            // decisions fall back to "tunnel" (or "local" for DNS in client mode 10).
            applyDefaultActions(sectionText(divertDnsSection(document), "defaultOutTag"),
                                sectionText(divertRoutingSection(document), "defaultOutTag"));
        } else {
            parseDomainNameConfig(document);
            parseRouteTuples(document);
            applyDefaultActions(getDefaultDnsAction(document), getDefaultRouteAction(document));
        }
        parseClientDivert(document);
        initMmdb();
        if (std::optional<std::string> path = json::textMember(document, "geositePath"); path && !path->empty()) {
            dnsManager->initGeoSite(*path);
        }
        if (ioContext) {
            const ClientConfigure* config = Singleton<ClientConfigure>::instance();
            routeManager->startDivertRpc(ioContext, {config->m_divertRpcAddress, config->m_divertRpcPort});
        }
        setServerIpsLocal();
    }
    initDnsResponseReplace(document);
    initDomainsModify(document);
    if (Singleton<SuperProxyStart>::instance()->isRunning()) {
        initHttpIntercept(document);
    }
}

void PacketFilter::applyDefaultActions(std::string dnsAction, const std::string& routeAction)
{
    if (clientMode(gameId) == kModeLocalDns) {
        dnsAction = "local";
    }
    KV_LOG_DEBUG("dns action:%s, route action:%s", dnsAction.c_str(), routeAction.c_str());
    setDnsVector(dnsAction, {DnsManager::kDefaultKey}, true);
    routeManager->setDefaultAction(routeAction);
}

void PacketFilter::parseDnsConfig(const JsonValue& document)
{
    DnsRoutingTables tables{*dnsManager, *routeManager, routeAdapter, clientMode(gameId)};
    kvproxy::parseDnsConfig(document, tables);
}

void PacketFilter::parseDomainNameConfig(const JsonValue& document)
{
    FilterListSink sink(*dnsManager, *this);
    kvproxy::parseDomainNameConfig(document, sink, routeAdapter, clientMode(gameId));
}

} // namespace kvproxy
