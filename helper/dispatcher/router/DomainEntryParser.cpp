// Domain entry prefixes, tested in order, byte-wise and case-sensitive.
#include "dispatcher/router/DomainEntryParser.h"

#include <string>

#include "dispatcher/router/GeositeSource.h"

namespace dispatcher {
namespace {

// Splits a domain text into a match type and a value and returns them as shared entries. The four
// prefixes in the table and text without a known prefix give at most one entry, while a geosite
// code expands to the entries the shared matcher returns for it. An unknown prefix is no error:
// the whole text then becomes a root domain.
struct Prefix {
    std::string_view text;
    routercommon::Domain::Type type;
};

constexpr Prefix kPrefixes[] = {
    {"regexp:", routercommon::Domain::Regex},
    {"domain:", routercommon::Domain::RootDomain},
    {"full:", routercommon::Domain::Full},
    {"keyword:", routercommon::Domain::Plain},
};

constexpr std::string_view kGeositePrefix = "geosite:";

DomainEntryPtr makeEntry(routercommon::Domain::Type type, std::string_view value)
{
    auto entry = std::make_shared<routercommon::Domain>();
    entry->set_type(type);
    entry->set_value(std::string(value));
    return entry;
}

std::vector<DomainEntryPtr> geositeEntries(std::string_view code)
{
    std::shared_ptr<Router::GeoSiteMatch> geosite = kvproxy::Singleton<GeositeSource>::instance()->matcher();
    // Without a geosite matcher the code expands to no entries, the same result as for an empty
    // code.
    if (!geosite) {
        return {};
    }
    std::vector<DomainEntryPtr> entries;
    for (const routercommon::Domain* domain : geosite->GetDomains(std::string(code))) {
        // The entry lives in the list the matcher holds; share the matcher's ownership.
        entries.emplace_back(geosite, domain);
    }
    return entries;
}

} // namespace

std::vector<DomainEntryPtr> parseDomainEntry(std::string_view text)
{
    for (const Prefix& prefix : kPrefixes) {
        // substr shortens its count to the text's length, so a text shorter than the prefix just
        // compares unequal. "full:a.com" leaves "a.com" as the value.
        if (text.substr(0, prefix.text.size()) == prefix.text) {
            const std::string_view value = text.substr(prefix.text.size());
            if (value.empty()) {
                return {};
            }
            return {makeEntry(prefix.type, value)};
        }
    }
    if (text.substr(0, kGeositePrefix.size()) == kGeositePrefix) {
        const std::string_view code = text.substr(kGeositePrefix.size());
        return code.empty() ? std::vector<DomainEntryPtr>{} : geositeEntries(code);
    }
    return {makeEntry(routercommon::Domain::RootDomain, text)};
}

} // namespace dispatcher
