// Geosite lists and built site codes. Codes are kept in the order they were built, so when a name
// matches several codes the one reported is always the same.
#include "domainmatch/GeoSiteMatch.h"

#include "common/FarloLog.h"
#include "common/options/Utf8Text.h"
#include "domainmatch/GeoSiteFile.h"
#include "domainmatch/HostName.h"
#include "domainmatch/IIndexMatcher.h"
#include "domainmatch/MatcherFactory.h"

#include <algorithm>
#include <utility>

namespace Router {

// Holds one decoded geosite list and, apart from it, an index matcher for each code built from it.
// Load fills the list, AddCode turns a site's entries into a matcher, and the match queries bring
// a name to matching form and ask the built matchers alone. Built codes do not read the list
// again, so it can be dropped after the last AddCode, while GetDomains and further AddCode calls
// still need it.
struct GeoSiteMatch::Impl {
    struct Code {
        std::string code;
        IndexMatcherPtr matcher;
    };

    TypeTable typeTable;
    std::vector<Code> codes; // in building order
    std::shared_ptr<routercommon::GeoSiteList> list;
    std::string indexKind;

    std::vector<Code>::iterator find(const std::string& code)
    {
        return std::find_if(codes.begin(), codes.end(), [&code](const Code& c) { return c.code == code; });
    }
    bool hasSites() const { return list && list->site_size() > 0; }
};

GeoSiteMatch::GeoSiteMatch(std::string indexKind, const std::string& path) : m_impl(std::make_unique<Impl>())
{
    m_impl->indexKind = std::move(indexKind);
    Load(path);
    m_impl->typeTable = MakeTypeTable();
}

GeoSiteMatch::~GeoSiteMatch() = default;

void GeoSiteMatch::Load(const std::string& path)
{
    if (m_impl->hasSites()) {
        return;
    }
    auto list = std::make_shared<routercommon::GeoSiteList>();
    std::string error;
    if (!ReadGeoSiteFile(path, *list, error)) {
        KV_LOG_WARN("geosite file %s not used: %s", path.c_str(), error.c_str());
    }
    // After a failed read the empty list is stored all the same; hasSites is then false, so a
    // later Load reads again instead of returning early.
    m_impl->list = std::move(list);
}

bool GeoSiteMatch::AddCode(const std::string& code)
{
    // The list is tested before the built codes are, so once ClearGeoSiteList has run even a code
    // that is already built gives false.
    if (code.empty() || !m_impl->hasSites()) {
        return false;
    }
    if (m_impl->find(code) != m_impl->codes.end()) {
        return true;
    }
    for (const routercommon::GeoSite& site : m_impl->list->site()) {
        // A site without entries is passed over, so a later site with the same code can still be
        // the one built.
        if (site.country_code() != code || site.domain_size() == 0) {
            continue;
        }
        IndexMatcherPtr matcher = NewIndexMatcher(m_impl->indexKind);
        size_t bytes = 0;
        for (const routercommon::Domain& domain : site.domain()) {
            bytes += domain.value().size();
        }
        matcher->Reserve(static_cast<size_t>(site.domain_size()), bytes);
        RefusedPatterns refused;
        for (const routercommon::Domain& domain : site.domain()) {
            // An entry that gives no matcher is left out and the rest of the site is still built;
            // refused gathers the regular expressions among them for a single warning.
            if (MatcherPtr m = NewMatcher(m_impl->typeTable, domain.type(), domain.value(), &refused)) {
                matcher->Add(std::move(m));
            }
        }
        if (refused.Count() != 0) {
            KV_LOG_WARN("geosite code %s: %s", kvproxy::utf8Printable(code, 64).c_str(), refused.Summary().c_str());
        }
        matcher->Build();
        m_impl->codes.push_back(Impl::Code{code, std::move(matcher)});
        break;
    }
    return true;
}

void GeoSiteMatch::AddCodes(const std::vector<std::string>& codes)
{
    for (const std::string& code : codes) {
        AddCode(code);
    }
}

std::vector<const routercommon::Domain*> GeoSiteMatch::GetDomains(const std::string& code) const
{
    std::vector<const routercommon::Domain*> out;
    if (code.empty() || !m_impl->hasSites()) {
        return out;
    }
    for (const routercommon::GeoSite& site : m_impl->list->site()) {
        if (site.country_code() == code) {
            for (const routercommon::Domain& domain : site.domain()) {
                out.push_back(&domain);
            }
        }
    }
    return out;
}

bool GeoSiteMatch::MatchAny(std::string_view domain) const
{
    std::string scratch;
    // name may be a view of scratch, so scratch has to live until the last matcher has been asked.
    const std::string_view name = NormalizeHostName(domain, scratch);
    return std::any_of(m_impl->codes.begin(), m_impl->codes.end(),
                       [name](const Impl::Code& c) { return c.matcher->MatchAny(name); });
}

bool GeoSiteMatch::FirstMatchCode(std::string_view domain, std::string& code) const
{
    code.clear();
    std::string scratch;
    const std::string_view name = NormalizeHostName(domain, scratch);
    for (const Impl::Code& c : m_impl->codes) {
        if (c.matcher->MatchAny(name)) {
            code = c.code;
            return true;
        }
    }
    return false;
}

void GeoSiteMatch::ClearGeoSiteList()
{
    if (m_impl->list) {
        // Pointers handed out by GetDomains point into this list and are invalid from here on.
        m_impl->list->Clear();
        m_impl->list.reset();
    }
}

void GeoSiteMatch::ClearMatchers()
{
    m_impl->codes.clear();
}

void GeoSiteMatch::RemoveCode(const std::string& code)
{
    const auto it = m_impl->find(code);
    if (it != m_impl->codes.end()) {
        // The other codes keep their order; building the removed one again puts it last, behind
        // them in FirstMatchCode.
        m_impl->codes.erase(it);
    }
}

} // namespace Router
