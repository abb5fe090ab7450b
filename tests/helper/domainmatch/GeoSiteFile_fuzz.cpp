// The geosite file as the engine opens it from disk: the input is written to a file, read back
// through the file reader and the site codes' matchers (at most four codes). Nothing may crash, and
// a file the reader refuses builds no code.
#include "domainmatch/GeoSiteFile.h"
#include "domainmatch/GeoSiteMatch.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/kv-geosite-fuzz-" + std::to_string(getpid()) + ".dat";
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    routercommon::GeoSiteList list;
    std::string error;
    const bool read = Router::ReadGeoSiteFile(path, list, error);
    Router::GeoSiteMatch geo("mph", path);
    int codes = 0;
    for (const routercommon::GeoSite& site : list.site()) {
        if (++codes > 4) {
            break;
        }
        geo.AddCode(site.country_code());
        for (const routercommon::Domain& domain : site.domain()) {
            std::string code;
            geo.FirstMatchCode(domain.value(), code);
            break;
        }
    }
    if (!read && (list.site_size() != 0 || geo.AddCode("cn"))) {
        std::abort();
    }
    ::unlink(path.c_str());
    return 0;
}
