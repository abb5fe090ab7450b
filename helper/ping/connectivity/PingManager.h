// Takes ping requests as JSON text, starts one connectivity detection per "connectivity" request
// and hands every result document of its detections to the one callback it was made with. Made
// with std::make_shared; startPing, isFinish and stop are called on the engine thread, while the
// callback runs on the detections' threads. Call stop before letting the manager go: each
// detection's callback holds the manager.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ping/connectivity/ConnectivityDetection.h"
#include "ping/connectivity/PingBase.h"

namespace proxyPing {

class PingManager : public std::enable_shared_from_this<PingManager> {
public:
    explicit PingManager(PingResultCallback callback, ProbeSettings settings = {});

    // Starts the request: "type" "connectivity" runs a detection, "delay" does nothing; anything
    // else is logged and dropped.
    void startPing(const std::string& request);
    // True when every detection has finished (and when there is none).
    bool isFinish() const;
    // Stops every detection and drops the callback: no result reaches it afterwards.
    void stop();

    // {"type":"connectivity","destAddress":[{"ip":..,"protocol":..,"ports":[..],"isPublic":..}]}
    static std::string makeConnectivityConfig(const std::string& ip, const std::vector<uint16_t>& ports,
                                              const std::string& protocol, bool isPublic);

private:
    void onResult(const std::string& result);

    std::set<std::shared_ptr<ConnectivityDetection>> m_detections;
    PingResultCallback m_callback;
    ProbeSettings m_settings;
};

} // namespace proxyPing
