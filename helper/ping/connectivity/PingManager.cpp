// The ping manager (see the header).
#include "ping/connectivity/PingManager.h"

#include <rapidjson/document.h>

#include "common/FarloLog.h"
#include "ping/connectivity/ConnectivityRequest.h"

namespace proxyPing {

// Checks each ping request, runs a detection for every accepted connectivity request and passes
// the results on to a single callback. startPing wires a detection's results to onResult and keeps
// the detection in a set, where it remains, finished or not, until stop. isFinish asks that same
// set.
PingManager::PingManager(PingResultCallback callback, ProbeSettings settings)
    : m_callback(std::move(callback)), m_settings(std::move(settings))
{
}

void PingManager::startPing(const std::string& request)
{
    rapidjson::Document document;
    // Steps over a leading UTF-8 byte order mark. Comparing from position 0 is valid for shorter
    // texts too, even an empty one.
    size_t start = request.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    document.Parse(request.c_str() + start, request.size() - start);
    // The order matters: RapidJSON allows member lookups only on an object, and operator[] only
    // for a member that exists.
    if (document.HasParseError() || !document.IsObject() || !document.HasMember("type") ||
        !document["type"].IsString() || !document.HasMember("destAddress") || !document["destAddress"].IsArray()) {
        KV_LOG_ERROR("ping config is wrong:%s", request.c_str());
        return;
    }
    const std::string type = document["type"].GetString();
    if (type == "delay") {
        return;
    }
    if (type != "connectivity") {
        KV_LOG_ERROR("unknow ping type:%s", type.c_str());
        return;
    }
    auto detection = std::make_shared<ConnectivityDetection>(m_settings);
    detection->setCallback([self = shared_from_this()](const std::string& result) { self->onResult(result); });
    detection->run(request);
    m_detections.insert(detection);
}

bool PingManager::isFinish() const
{
    bool finished = true;
    for (const auto& detection : m_detections) {
        // isFinish stands on the left of && so that each detection is asked, even after one was
        // found unfinished.
        finished = detection->isFinish() && finished;
    }
    return finished;
}

void PingManager::stop()
{
    for (const auto& detection : m_detections) {
        detection->stop();
    }
    // Releases the manager's share of each detection; their callbacks hold the manager in turn, so
    // keeping the set would keep both sides alive.
    m_detections.clear();
    m_callback = nullptr;
}

void PingManager::onResult(const std::string& result)
{
    if (m_callback) {
        m_callback(result);
    }
}

std::string PingManager::makeConnectivityConfig(const std::string& ip, const std::vector<uint16_t>& ports,
                                                const std::string& protocol, bool isPublic)
{
    return connectivityRequest({{ip, protocol, ports, isPublic}});
}

} // namespace proxyPing
