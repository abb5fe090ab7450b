// Geosite file I/O: a regular file only, opened without blocking, its size checked before the
// buffer is allocated; decoding left to the parser.
#include "domainmatch/GeoSiteFile.h"

#include "domainmatch/GeoSiteParser.h"
#include "platform/file/RegularFile.h"

namespace Router {

bool ReadGeoSiteFile(const std::string& path, routercommon::GeoSiteList& list, std::string& error)
{
    list.Clear();
    std::string bytes;
    if (!platform::readRegularFile(path, kMaxGeoSiteFileSize, bytes, error)) {
        return false;
    }
    return ParseGeoSiteList(bytes, list, error);
}

} // namespace Router
