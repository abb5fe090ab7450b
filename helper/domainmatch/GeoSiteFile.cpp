// Geosite file I/O: size checked before the buffer is allocated, decoding left to the parser.
#include "domainmatch/GeoSiteFile.h"

#include "domainmatch/GeoSiteParser.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace Router {

bool ReadGeoSiteFile(const std::string& path, routercommon::GeoSiteList& list, std::string& error)
{
    list.Clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0) {
        error = "cannot read its size";
        return false;
    }
    if (static_cast<uint64_t>(size) > kMaxGeoSiteFileSize) {
        error = "file of " + std::to_string(size) + " bytes is larger than " + std::to_string(kMaxGeoSiteFileSize);
        return false;
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!in.read(bytes.data(), size)) {
        error = "read failed";
        return false;
    }
    return ParseGeoSiteList(bytes, list, error);
}

} // namespace Router
