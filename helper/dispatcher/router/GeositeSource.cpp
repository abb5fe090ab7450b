// One-time set-up of the geosite matcher of the routing rules.
#include "dispatcher/router/GeositeSource.h"

#include "common/ClientConfigure.h"
#include "common/FarloLog.h"

namespace dispatcher {

// Creates the geosite matcher on first demand and shares it afterwards, one mutex guarding
// settings and matcher; new settings have no effect once a result is stored.
void GeositeSource::setFileSettings(GeositeFileSettings settings)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings = std::move(settings);
}

std::shared_ptr<Router::GeoSiteMatch> GeositeSource::matcher()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A stored null also counts as a result, so an empty path seen once gives null on later calls.
    if (m_matcher) {
        return *m_matcher;
    }
    const std::string path = kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_geositePath;
    if (path.empty()) {
        m_matcher = nullptr;
        return nullptr;
    }
    // Loading must precede the removal below, which may delete the file.
    auto matcher = std::make_shared<Router::GeoSiteMatch>("mph", path);
    std::string reason;
    if (removeOwnGeositeFile(path, m_settings, reason)) {
        KV_LOG_DEBUG("geosite file %s read and removed", path.c_str());
    } else {
        KV_LOG_WARN("geosite file %s read and left in place: %s", path.c_str(), reason.c_str());
    }
    m_matcher = matcher;
    return matcher;
}

} // namespace dispatcher
