// The start configuration's "delay_detection" section as the delay detection manager keeps it:
// the switch, the probe interval, the public servers to ping, the detection addresses of each
// area, and where and how often real-time reports go. Made anew for every start configuration,
// filled by one parse, read-only afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kvproxy {

struct PublicServerConf {
    std::string ip;
    uint16_t port = 0;
    std::string protocol = "icmp";
};

struct AreaConf {
    std::string tag;
    uint32_t zoneIdMulti = 0;
    uint32_t zoneIdOld = 0;
    int64_t threshold = 1048576;
    std::vector<std::string> detectionIps;
};

class DelayDetectionConf {
public:
    static constexpr uint64_t kDefaultInterval = 1500;
    static constexpr uint32_t kDefaultReportMinutes = 3;

    // Reads the section from a whole start configuration text. False, with an info line, when the
    // text is empty or has no "delay_detection" object. Throws boost::system::system_error for a
    // "detection_ip" text that is no dotted IPv4 address (the start then fails as a whole).
    bool parse(std::string_view text);
    // False for empty text, "127.0.0.1", "0.0.0.0", 172.16.0.0/12 and texts starting "10." or
    // "192.168."; throws as parse does for a text that is no dotted IPv4 address.
    static bool isPublicIp(const std::string& text);

    bool isValid() const { return m_valid; }
    bool isEnable() const { return m_enable; }
    const std::string& getGameName() const { return m_gameName; }
    const std::string& getZoneName() const { return m_zoneName; }
    // At most 4294967295: a larger or negative "interval" is refused.
    uint32_t getInterval() const { return static_cast<uint32_t>(m_interval); }
    const std::string& getReportUrl() const { return m_reportUrl; }
    uint32_t getRealTimeReportTime() const { return m_realTimeReportTime; }
    uint32_t getCacheExpire() const { return m_cacheExpire; }
    const std::vector<PublicServerConf>& getPublicServers() const { return m_publicServers; }
    bool hasArea(const std::string& tag) const { return m_areas.count(tag) != 0; }
    const AreaConf& getArea(const std::string& tag) const { return m_areas.at(tag); }
    size_t getAreaCount() const { return m_areas.size(); }

private:
    bool m_valid = false;
    bool m_enable = false;
    std::string m_gameName;
    std::string m_zoneName;
    uint64_t m_interval = kDefaultInterval;
    std::string m_reportUrl;
    uint32_t m_realTimeReportTime = kDefaultReportMinutes;
    uint32_t m_cacheExpire = 10800;
    std::vector<PublicServerConf> m_publicServers;
    std::unordered_map<std::string, AreaConf> m_areas;
};

} // namespace kvproxy
