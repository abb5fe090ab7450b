// Which divert action applies to a domain name, on two independent sides: the request side gives
// where a DNS query for the name goes, the response side what happens to the addresses its answer
// carries. Each side looks in its domain table (the name, then each parent domain), then its
// geosite code table, then falls back to the shared default action.
//
// Engine thread only; no lock (the hosts overrides ask it from there too).
#pragma once

#include <map>
#include <memory>
#include <string>

namespace Router {
class GeoSiteMatch;
}

namespace kvproxy {

class DnsManager {
public:
    // The request-table key that holds the default action of both sides.
    static constexpr const char* kDefaultKey = "new_default_dns_match_string";

    DnsManager();
    ~DnsManager();
    DnsManager(const DnsManager&) = delete;
    DnsManager& operator=(const DnsManager&) = delete;

    // Replaces the name's action on the chosen side. An empty action makes the name unlisted. Names
    // are kept and looked up lower-cased with one trailing dot dropped.
    void setDomainAction(const std::string& domain, const std::string& action, bool isRequest);
    void setRequestGeoSiteAction(const std::string& code, const std::string& action);
    void setResponseGeoSiteAction(const std::string& code, const std::string& action);
    // Loads the geosite file and builds matchers for every code the tables name now; codes added
    // later match nothing until the next call.
    void initGeoSite(const std::string& path);
    // The action for `domain`; sets usedDefault when the answer is the default (otherwise leaves
    // it alone). Empty when no layer knows the name and no default is stored.
    std::string lookUpDomain(const std::string& domain, bool isRequest, bool& usedDefault);
    std::string getDefaultAction();
    // Back to the freshly made state: empty tables, no matcher.
    void clear();

private:
    std::string lookUpDomainTable(const std::string& domain, bool isRequest);
    std::string matchGeoSite(const std::string& domain, bool isRequest, bool& usedDefault);

    std::map<std::string, std::string> m_requestDomainActions;
    std::map<std::string, std::string> m_responseDomainActions;
    std::shared_ptr<Router::GeoSiteMatch> m_geoSiteMatch;
    std::map<std::string, std::string> m_responseGeoSiteActions;
    std::map<std::string, std::string> m_requestGeoSiteActions;
};

} // namespace kvproxy
