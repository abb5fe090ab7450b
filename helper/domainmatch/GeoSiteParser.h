// Decoding of a geosite database file: one routercommon.GeoSiteList in protobuf binary form.
// Pure functions over bytes from outside; no I/O, no logging.
#pragma once

#include "domainmatch/GeoSite.pb.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace Router {

// Largest geosite file we accept; real ones are a few megabytes.
constexpr size_t kMaxGeoSiteFileSize = 64u * 1024u * 1024u;

// Fills list from the bytes (the list is emptied first). On a malformed, truncated or oversized
// input returns false with a reason in error and leaves list empty: a damaged file never yields
// a half-read list.
bool ParseGeoSiteList(std::string_view bytes, routercommon::GeoSiteList& list, std::string& error);

} // namespace Router
