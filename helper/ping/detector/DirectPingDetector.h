// What the detectors of the direct path share: an ICMP pinger of their own towards the target,
// beside the tunnel, one ping record per result, the unreachable rule and the statistics document
// built from the pinger's figures. Gateway, public server, detection point and game server differ
// in their record, their document's identity members, whether they raise the unreachable event
// and whether stop releases the pinger (Parts of each in their own file).
#pragma once

#include <memory>
#include <string>

#include "ping/PingOutput.h"
#include "ping/detector/DelayDetector.h"
#include "ping/detector/DelayStatistics.h"
#include "ping/pinger/Pinger.h"

namespace kvproxy {

class DirectPingDetector : public DelayDetector, public std::enable_shared_from_this<DirectPingDetector> {
public:
    // DelayDetector
    // Makes a new pinger for `address` (a previous one is released), resets the unreachable rule
    // and, where the kind numbers its runs, the index. Throws what the pinger's constructor throws.
    void init(const std::shared_ptr<boost::asio::io_context>& io, uint32_t intervalMs, const std::string& address,
              uint16_t port, const std::string& protocol) override;
    void start() override;
    void stop() override;
    bool isRunning() const override;
    void setEventCallback(EventCallback callback) override;
    std::string getDestination() const override;
    std::string getArea() const override { return std::string(); }
    std::string getStatistics() const override;

    void setIndex(uint32_t index) { m_index = index; }
    const std::shared_ptr<Pinger>& pinger() const { return m_pinger; }

protected:
    struct Kind {
        const char* recordType;
        const char* recordFrom;
        bool raisesEvent;       // keeps its event callback and applies the unreachable rule
        bool keepsPingerOnStop; // statistics stay available after stop (the gateway)
    };
    explicit DirectPingDetector(Kind kind) : m_kind(kind) {}

    // The document's members before the figures, and after them.
    virtual void writeHead(StatisticsWriter& writer) const = 0;
    virtual void writeTail(StatisticsWriter& writer) const {}

    uint32_t m_index = 0;

private:
    void onPingResult(int32_t delay);

    Kind m_kind;
    std::shared_ptr<Pinger> m_pinger;
    std::string m_destination;
    UnreachableWatch m_watch;
    EventCallback m_eventCallback;
};

// The network's default gateway (ping record type "gateway"); no event; its statistics outlive stop.
class GatewayDelayDetector final : public DirectPingDetector {
public:
    GatewayDelayDetector() : DirectPingDetector({"gateway", "", false, true}) {}

private:
    void writeHead(StatisticsWriter& writer) const override;
};

// One public server of the configuration ("public"); raises the unreachable event.
class PublicDelayDetector final : public DirectPingDetector {
public:
    PublicDelayDetector() : DirectPingDetector({"public", "", true, false}) {}

private:
    void writeHead(StatisticsWriter& writer) const override;
};

// The current area's detection point, beside the tunnel ("detection_point_local", from "direct").
class DetectionPointPing final : public DirectPingDetector {
public:
    DetectionPointPing() : DirectPingDetector({"detection_point_local", "direct", true, false}) {}

private:
    void writeHead(StatisticsWriter& writer) const override;
};

// A game server (or the address that answers for it), beside the tunnel ("game_server_local").
class DirectGameServerPing final : public DirectPingDetector {
public:
    DirectGameServerPing() : DirectPingDetector({"game_server_local", "", true, false}) {}

    void setGameServerIp(std::string ip) { m_gameServerIp = std::move(ip); }
    void setProcessName(std::string name) { m_processName = std::move(name); }
    void setProtocol(uint8_t protocol) { m_protocol = protocol; }
    void setNum(uint32_t num) { m_num = num; }

private:
    void writeHead(StatisticsWriter& writer) const override;
    void writeTail(StatisticsWriter& writer) const override;

    std::string m_gameServerIp;
    std::string m_processName;
    uint8_t m_protocol = 0;
    uint32_t m_num = 0;
};

} // namespace kvproxy
