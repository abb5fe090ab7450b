/*
 * Answers a lookup in steps: lookUpDomain asks the side's name table, and only an empty result
 * goes on to matchGeoSite, which asks one matcher serving both sides and then reads the side's
 * code table. Between these steps an empty action means that no answer was found. The default is
 * an ordinary entry of the request table under a reserved key, so clearing that table removes it
 * too. The setters come before initGeoSite, which takes its codes from the tables as they stand.
 */
#include "divert/dnsManager.h"

#include <vector>

#include "common/EngineThread.h"
#include "common/FarloLog.h"
#include "domainmatch/GeoSiteMatch.h"
#include "domainmatch/HostName.h"

namespace kvproxy {

DnsManager::DnsManager() = default;
DnsManager::~DnsManager() = default;

void DnsManager::setDomainAction(const std::string& domain, const std::string& action, bool isRequest)
{
    assertEngineThread();
    // DNS names compare without regard to case (RFC 4343): the tables hold the one matching form.
    (isRequest ? m_requestDomainActions : m_responseDomainActions)[Router::NormalizeHostName(domain)] = action;
}

void DnsManager::setRequestGeoSiteAction(const std::string& code, const std::string& action)
{
    assertEngineThread();
    m_requestGeoSiteActions[code] = action;
}

void DnsManager::setResponseGeoSiteAction(const std::string& code, const std::string& action)
{
    assertEngineThread();
    m_responseGeoSiteActions[code] = action;
}

void DnsManager::initGeoSite(const std::string& path)
{
    assertEngineThread();
    // The new matcher is built aside and stored last, so an exception while loading leaves the
    // previous one answering lookups.
    auto matcher = std::make_shared<Router::GeoSiteMatch>("mph", path);
    std::vector<std::string> codes;
    for (const auto& entry : m_requestGeoSiteActions) {
        codes.push_back(entry.first);
    }
    // Both sides feed the one matcher, so a code present in both tables is passed twice.
    for (const auto& entry : m_responseGeoSiteActions) {
        codes.push_back(entry.first);
    }
    if (!codes.empty()) {
        matcher->AddCodes(codes);
    }
    matcher->ClearGeoSiteList();
    m_geoSiteMatch = std::move(matcher);
}

std::string DnsManager::lookUpDomain(const std::string& domain, bool isRequest, bool& usedDefault)
{
    assertEngineThread();
    std::string action = lookUpDomainTable(domain, isRequest);
    if (!action.empty()) {
        return action;
    }
    return matchGeoSite(domain, isRequest, usedDefault);
}

std::string DnsManager::lookUpDomainTable(const std::string& asked, bool isRequest)
{
    std::string scratch;
    // The returned view may point into `scratch`, which therefore has to live as long as `domain`
    // is used.
    const std::string_view domain = Router::NormalizeHostName(asked, scratch);
    const std::map<std::string, std::string>& table = isRequest ? m_requestDomainActions : m_responseDomainActions;
    // a.b.c tries a.b.c, b.c and c: the most specific listed name wins.
    std::string_view::size_type start = 0;
    while (start < domain.size()) {
        const auto found = table.find(std::string(domain.substr(start)));
        // An empty action does not stop the search: with "a.b.c" stored as "" and "b.c" as
        // "tunnel", a lookup of a.b.c gives "tunnel".
        if (found != table.end() && !found->second.empty()) {
            return found->second;
        }
        const std::string_view::size_type dot = domain.find('.', start);
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    return std::string();
}

std::string DnsManager::matchGeoSite(const std::string& domain, bool isRequest, bool& usedDefault)
{
    std::string code;
    std::string action;
    bool listed = false;
    // Before the first initGeoSite and after clear there is no matcher, so a name missing from the
    // table goes straight to the default.
    if (!m_geoSiteMatch) {
        usedDefault = true;
        return getDefaultAction();
    }
    KV_LOG_DEBUG("not found domain:%s from divert table, need to match from geosite.", domain.c_str());
    if (m_geoSiteMatch->FirstMatchCode(domain, code) && !code.empty()) {
        const auto& mine = isRequest ? m_requestGeoSiteActions : m_responseGeoSiteActions;
        const auto& other = isRequest ? m_responseGeoSiteActions : m_requestGeoSiteActions;
        const auto found = mine.find(code);
        // A code known only to the other side still counts as listed. If "cn" is in the response
        // table alone, a request lookup that matches it returns an empty action and leaves
        // usedDefault untouched, instead of taking the default.
        listed = found != mine.end() || other.count(code) != 0;
        if (found != mine.end()) {
            action = found->second;
        }
    }
    if (!listed) {
        action = getDefaultAction();
        usedDefault = true;
        KV_LOG_DEBUG("not found domain:%s from geosite, to use default:%s, geosite result:%s.", domain.c_str(),
                     action.c_str(), code.c_str());
    }
    KV_LOG_DEBUG("geosite match, domain:%s, finnally action:%s.", domain.c_str(), action.c_str());
    return action;
}

std::string DnsManager::getDefaultAction()
{
    assertEngineThread();
    // The key is already lower case without a trailing dot, so the normalising in setDomainAction
    // stores it unchanged and this direct search finds it.
    const auto found = m_requestDomainActions.find(kDefaultKey);
    return found == m_requestDomainActions.end() ? std::string() : found->second;
}

void DnsManager::clear()
{
    assertEngineThread();
    m_requestDomainActions.clear();
    m_responseDomainActions.clear();
    m_requestGeoSiteActions.clear();
    m_responseGeoSiteActions.clear();
    if (m_geoSiteMatch) {
        m_geoSiteMatch->ClearGeoSiteList();
        m_geoSiteMatch->ClearMatchers();
        m_geoSiteMatch.reset();
    }
}

} // namespace kvproxy
