// Reading a geosite database file from disk.
#pragma once

#include "domainmatch/GeoSite.pb.h"

#include <string>

namespace Router {

// Reads and decodes the file at path into list. On failure (cannot open, no regular file, too
// large, damaged) returns false with a reason in error and leaves list empty.
bool ReadGeoSiteFile(const std::string& path, routercommon::GeoSiteList& list, std::string& error);

} // namespace Router
