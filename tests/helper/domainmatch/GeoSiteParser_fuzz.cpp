// Fuzz target for the geosite file decoder. A file that decodes is also built into one index per
// site (at most a few, with few entries), so the matchers see hostile patterns as well.
#include "domainmatch/GeoSiteParser.h"
#include "domainmatch/IIndexMatcher.h"
#include "domainmatch/MatcherFactory.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    routercommon::GeoSiteList list;
    std::string error;
    if (!Router::ParseGeoSiteList(bytes, list, error)) {
        return 0;
    }
    const Router::TypeTable table = Router::MakeTypeTable();
    int sites = 0;
    for (const routercommon::GeoSite& site : list.site()) {
        if (++sites > 4) {
            break;
        }
        for (const char* kind : {"mph", "linear"}) {
            Router::IndexMatcherPtr index = Router::NewIndexMatcher(kind);
            int entries = 0;
            for (const routercommon::Domain& domain : site.domain()) {
                if (++entries > 16) {
                    break;
                }
                if (Router::MatcherPtr m = Router::NewMatcher(table, domain.type(), domain.value())) {
                    index->Add(std::move(m));
                }
            }
            index->Build();
            for (const routercommon::Domain& domain : site.domain()) {
                index->Match(domain.value());
                index->MatchAny("www." + domain.value());
                break;
            }
            index->Match(site.country_code());
        }
    }
    return 0;
}
