// The process-wide geosite list behind "geosite:" rule entries. It is read at the first such entry
// of the process, from the path configured at that moment, and kept until the process ends.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "common/Singleton.h"
#include "dispatcher/router/GeositeFileRemoval.h"
#include "domainmatch/GeoSiteMatch.h"

namespace dispatcher {

class GeositeSource {
public:
    // Where the helper keeps its own files; only a geosite file there is removed after reading.
    void setFileSettings(GeositeFileSettings settings);

    // The matcher, or null when no geosite path was configured at the first call. Resolved once per
    // process; safe when two threads arrive together.
    std::shared_ptr<Router::GeoSiteMatch> matcher();

private:
    std::mutex m_mutex;
    GeositeFileSettings m_settings;
    std::optional<std::shared_ptr<Router::GeoSiteMatch>> m_matcher;
};

} // namespace dispatcher
