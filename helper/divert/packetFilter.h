// The divert policy of one game: which divert action a DNS message and a new flow of the game
// get. It holds the game's tables (domain actions, address routes, five-tuple rules), learns from
// every DNS answer (address to domain, the action an address inherits from its domain, domain
// rules that now apply to an address, addresses of the HTTP-filter and delay-camouflage
// features) and reads the divert document and the run-time divert operations that fill the
// tables.
//
// Engine thread only, like the managers it owns: nothing here takes a lock. The resolver thread of
// the hosts overrides and a host monitor post their results to the filter's event loop.
//
// Actions are texts: "tunnel" (the default), "local", "block", "cn2", "cn2_download" or an out
// tag of the divert tables. Malformed input is passed over or logged; nothing is reported to the
// callers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/EndPointAdapter.h"
#include "common/JsonValue.h"
#include "divert/quintupleRouteManager.h"
#include "dns/dnsParser.h"
#include "host/domainsModify.h"
#include "netconf/RouteAdapter.h"

// Only held by pointer here; the filter's sources include Asio itself, its many includers need not.
namespace boost::asio {
class io_context;
} // namespace boost::asio

namespace kvproxy {

class RouteManager;
class DnsManager;
class DomainsHttpIntercept;

class PacketFilter {
public:
    using EndPoint = std::shared_ptr<EndPointAdapter>;
    // (domain, request flag, usedDefault) -> action; asked instead of the DNS manager.
    using DomainActionCallback = std::function<std::string(const std::string&, bool, bool&)>;
    // (flow key with its five values, flag) -> action; asked before the route tables.
    using DnsRouteCallback = std::function<std::string(const QuintupleRule&, bool)>;

    // What a host may put behind the filter's system hooks; tests use it to watch them.
    struct Hooks {
        std::shared_ptr<RouteTarget> routeTarget; // where system host routes go; none by default
        DomainsModify::Resolver hostsResolver;    // the hosts overrides' resolver; the system's by default
    };

    PacketFilter(std::shared_ptr<boost::asio::io_context> ioContext, uint32_t gameId);
    PacketFilter(std::shared_ptr<boost::asio::io_context> ioContext, uint32_t gameId, Hooks hooks);
    ~PacketFilter();
    PacketFilter(const PacketFilter&) = delete;
    PacketFilter& operator=(const PacketFilter&) = delete;

    // Empties the tables, stops the hosts overrides, drops the HTTP-intercept set and the
    // game's protocol rulers. The destructor runs it.
    void release();

    // ---- Decisions
    std::string lookUpDomainAction(const std::string& domain, bool isRequest, bool& usedDefault);
    // The action of a DNS message of the game; a response is rewritten in place when its domain
    // has an answer rewrite, and its addresses are learned. Sets the endpoint's divert type (and,
    // when known, its address and dnsName).
    std::string filterDns(uint8_t* payload, uint32_t length, EndPoint& endpoint);
    // The action of a new flow; sets the destination's divert type and dnsName.
    std::string routeCallBack(const EndPoint& source, const EndPoint& destination);

    // ---- Table writers
    // Each address text ("a.b.c.d", "/len" or ":mask") enters the address table with the
    // action. A text the table cannot take is logged and passed over; the others are added.
    void setIpVector(const std::string& action, const std::set<std::string>& addresses);
    void setDnsVector(const std::string& action, const std::set<std::string>& domains, bool isRequest);
    void initMmdb();
    // ICMP to the machine's default gateway goes straight out (a five-tuple rule).
    void addGatewayIcmpRule();
    // The "default" of the document's DNS list and route list; "tunnel" when none is given.
    static std::string getDefaultDnsAction(const JsonValue& divertDocument);
    static std::string getDefaultRouteAction(const JsonValue& divertDocument);

    // ---- Divert document
    // Applies a divert document. `dispatched`: the flow dispatcher decides outbounds, so only
    // the DNS rewriting parts are applied. The text is parsed once; every section reads that
    // parse. A document nested deeper than kMaxJsonDepth is refused whole, with a log line.
    void setDivertConfig(const std::string& divertText, bool dispatched);
    void setDivertConfig(const JsonValue& divertDocument, bool dispatched);
    // The sections, each reading the parsed document.
    void parseDnsConfig(const JsonValue& divertDocument);
    void parseDomainNameConfig(const JsonValue& divertDocument);
    void parseTuples(const JsonValue& divertDocument);
    void parseRouteTuples(const JsonValue& divertDocument);
    void parseClientDivert(const JsonValue& divertDocument);
    void setServerIpsLocal();

    // ---- Divert options and DNS rewriting
    void initDnsResponseReplace(const JsonValue& divertDocument);
    void initDomainsModify(const JsonValue& divertDocument);
    void initHttpIntercept(const JsonValue& divertDocument);
    void updateDnsConfig(const std::string& divertText);
    void setDivertOption(const std::string& operationsText);
    void setDomainCallbacks(const DnsRouteCallback& dnsRoute, const DomainActionCallback& domainAction);
    std::string lookUpTunnelIpByLocalIp(const std::string& localIp);
    std::string lookUpHostByIp(const std::string& tunnelIp);
    // `addresses` in network byte order.
    void addResolvedIps(const std::string& domain, const std::vector<uint32_t>& addresses, const std::string& action);
    void consolidateDivertConfig(const std::string& divertText);

    // ---- Inspection
    uint32_t getGameId() const { return gameId; }
    RouteManager& getRouteManager() { return *routeManager; }
    DnsManager& getDnsManager() { return *dnsManager; }
    QuintupleRouteManager& getQuintupleRouteManager() { return *quintupleRouteManager; }
    // Domain -> rewrite address (network byte order).
    const std::map<std::string, uint32_t>& getDnsResponseReplaceMap() const { return dnsResponseReplaceMap; }
    bool hasDomainsModify() const { return domainsModify != nullptr; }
    const std::shared_ptr<DomainsHttpIntercept>& getHttpIntercept() const { return httpIntercept; }

private:
    // One "divert" operation's "value" object, by option.
    void applyPortRule(const JsonValue& value, bool add);
    void applyDomainActionChange(const JsonValue& value, bool isRequest);
    void applyHostsChange(const JsonValue& value);
    // Stores the two defaults: the DNS one under the DNS manager's reserved key, the route one in
    // the route manager (client mode 10 makes the DNS default "local").
    void applyDefaultActions(std::string dnsAction, const std::string& routeAction);

    std::shared_ptr<RouteManager> routeManager;
    std::shared_ptr<DnsManager> dnsManager;
    std::shared_ptr<QuintupleRouteManager> quintupleRouteManager;
    std::map<std::string, uint32_t> dnsResponseReplaceMap;
    DnsParser dnsParser;
    RouteAdapter routeAdapter;
    std::shared_ptr<boost::asio::io_context> ioContext;
    std::shared_ptr<DomainsModifyBase> domainsModify;
    std::shared_ptr<DomainsHttpIntercept> httpIntercept;
    DomainActionCallback domainActionCallback;
    DnsRouteCallback dnsRouteCallback;
    uint32_t gameId;
    DomainsModify::Resolver hostsResolver;
};

} // namespace kvproxy
