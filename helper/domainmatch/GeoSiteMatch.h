// Geosite lists and the site codes built from them: which entries a code has, and whether (and
// to which built code) a host name belongs.
#pragma once

#include "domainmatch/GeoSite.pb.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Router {

class GeoSiteMatch {
public:
    // Reads the file at path (Load). Never throws for a missing or bad file: the list is then
    // empty and a warning is logged.
    GeoSiteMatch(std::string indexKind, const std::string& path);
    ~GeoSiteMatch();
    GeoSiteMatch(const GeoSiteMatch&) = delete;
    GeoSiteMatch& operator=(const GeoSiteMatch&) = delete;

    // Does nothing while a list with sites is held; otherwise reads the file into a new list.
    void Load(const std::string& path);

    // Builds an index matcher for the first site with the code that has entries. False for an
    // empty code or without a list with sites; true otherwise (also when no site has the code,
    // and when the code is already built).
    bool AddCode(const std::string& code);
    void AddCodes(const std::vector<std::string>& codes);

    // Entries of every site with the code, site after site in file order. The pointers live as
    // long as the list is held (until ClearGeoSiteList or destruction).
    std::vector<const routercommon::Domain*> GetDomains(const std::string& code) const;

    // The host name may be in any case and end in a dot: it is brought to matching form here
    // (HostName.h), without a copy when it already is in that form.
    bool MatchAny(std::string_view domain) const;
    // Built codes are tried in the order they were built, so the answer is repeatable; code is
    // set to the first matching one, or emptied when none matches.
    bool FirstMatchCode(std::string_view domain, std::string& code) const;

    // Frees the list; built codes keep answering.
    void ClearGeoSiteList();
    void ClearMatchers();
    void RemoveCode(const std::string& code);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Router
