// The comparison of the Wi-Fi and the mobile link for one game carried over both: from the game's
// multi-net-link document it resolves the public check point, starts four link detectors (each
// link towards the relay node and towards the check point) and every compareInterval seconds
// compares the links; after compareTimes cycles in a row won by the link not in use it moves the
// game's traffic there (tun message 11 for mobile, 10 for Wi-Fi, on the hub) and reports
// "UPLOAD_SWITCH". Made by the engine client for the first connected relay session; engine thread
// only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "client/NetworkDetectionBase.h"
#include "client/clientSessionDelegator.h"
#include "common/AsioTimer.h"
#include "network/LinkComparison.h"
#include "network/LinkDetector.h"

namespace kvproxy {

struct DetectionEndpoint {
    std::string address;
    uint16_t port = 0;
};

struct CheckPointConf {
    bool enable = false;
    std::string method;
    uint16_t port = 0;
    std::vector<std::string> addresses; // "host:port" texts (public check point)
};

struct NetworkSwitchConf {
    bool enable = false;
    uint16_t compareTimes = 0;
    uint16_t compareInterval = 0;
    std::string packetLossVSdelay;
    std::string wifiVS4G;
};

class NetworkDetectionManager : public NetworkDetectionBase,
                                public std::enable_shared_from_this<NetworkDetectionManager> {
public:
    // Detector keys.
    enum { kMobileToNode = 0, kMobileToPublic = 1, kWifiToNode = 2, kWifiToPublic = 3 };

    NetworkDetectionManager(std::shared_ptr<boost::asio::io_context> io, clientSessionDelegator* delegator,
                            uint32_t gameId);
    // The comparison timer ends with the manager, stopped or not.
    ~NetworkDetectionManager() override;

    // NetworkDetectionBase
    // Type 0 starts the detection; 2 and 3 are ignored; others are logged.
    void onMessage(uint32_t type, uint32_t value) override;
    void stop(bool flag) override;

    // One comparison cycle (the timer's step).
    void compareNetwork();

    bool usesMobile() const { return m_choice.usesMobile(); }
    const DetectionEndpoint& publicEndpoint() const { return m_publicEndpoint; }
    const NetworkSwitchConf& networkSwitch() const { return m_networkSwitch; }
    const std::map<int, std::shared_ptr<LinkDetector>>& detections() const { return m_detections; }
    // Replaces a detector (tests drive the comparison with their own).
    void setDetection(int key, std::shared_ptr<LinkDetector> detector) { m_detections[key] = std::move(detector); }
    bool initConfig();

private:
    DetectionEndpoint resolvePublicCheckPoint();
    void startCompareTimer();
    void switchLink(bool mobile);
    void reportSwitch(const LinkStatistics (&records)[4]);

    std::shared_ptr<AsioTimer> m_timer;
    std::shared_ptr<boost::asio::io_context> m_ioContext;
    clientSessionDelegator* m_delegator;
    std::map<int, std::shared_ptr<LinkDetector>> m_detections;
    DetectionEndpoint m_publicEndpoint;
    DetectionEndpoint m_nodeEndpoint;
    CheckPointConf m_gatewayCheckPoint;
    CheckPointConf m_publicCheckPoint;
    CheckPointConf m_nodeCheckPoint;
    NetworkSwitchConf m_networkSwitch;
    LinkChoice m_choice;
    std::shared_ptr<simpleNetworkEvaluation> m_evaluation;
    LinkDetector::ProtectSocket m_protectSocket;
    uint32_t m_gameId;
};

} // namespace kvproxy
