// What the detectors that ping through a tunnel share: each is the input side of a flow session
// whose output is the ICMP tunnel transport of a path (the game's tunnel or the manager's bypass).
// Once per interval it hands the session an echo request whose payload is the send time as 13
// decimal digits of milliseconds; the echo replies come back through the session. A probe counts
// as answered when a reply matching one of the recent probes (echo reply, same sequence, same
// payload) arrives before the next tick; its delay is taken from the engine's monotonic clock at
// sending, so a step of the wall clock changes no delay. The manager sends the first probe
// (uploadUdp with no buffer); the detector then drives itself until stop or close.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include <boost/asio/steady_timer.hpp>

#include "ping/detector/DelayDetector.h"
#include "ping/detector/DelayStatistics.h"
#include "ping/pinger/DelayAccounting.h"
#include "session/InputTransportBase.h"

namespace kvproxy {

class TunnelPingDetector : public DelayDetector,
                           public InputTransportBase,
                           public std::enable_shared_from_this<TunnelPingDetector> {
public:
    // Probes a late reply may still answer.
    static constexpr size_t kRecentProbes = 8;

    // DelayDetector
    // Makes the interval timer on `io`; the address, port and protocol are not read.
    void init(const std::shared_ptr<boost::asio::io_context>& io, uint32_t intervalMs, const std::string& address,
              uint16_t port, const std::string& protocol) override;
    void start() override {}
    // Ends the cycle and releases the destination; the figures stay.
    void stop() override;
    bool isRunning() const override { return !m_closed.load(); }
    void setEventCallback(EventCallback callback) override;
    std::string getDestination() const override { return m_destination ? m_destination->addressText() : ""; }
    std::string getArea() const override { return m_area; }

    // InputTransportBase
    // A datagram from the tunnel: an echo reply of one of the recent probes is booked.
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) override;
    // Sends the next probe towards `endpoint` and arms the interval (the buffer is not read).
    // Returns what the session's output took; 0 without a session, which ends the cycle.
    size_t uploadUdp(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) override;
    void close() override;
    void shutdown() override;
    void cancel() override { stop(); }
    std::string text() const override { return std::string(); }
    void startRead() override {}

    void setArea(std::string area) { m_area = std::move(area); }
    void setIndex(uint32_t index) { m_index = index; }
    void setFrom(std::string from) { m_from = std::move(from); }
    const std::string& from() const { return m_from; }
    const std::shared_ptr<EndPointAdapter>& destination() const { return m_destination; }
    const DelayAccounting& accounting() const { return m_accounting; }

protected:
    struct Kind {
        bool raisesEvent;
        bool clearsFlagsOnClose; // the exit node forgets the waiting probe on close and shutdown
    };
    TunnelPingDetector(std::shared_ptr<EndPointAdapter> destination, Kind kind);
    // The restart copy: the figures, texts and numbers go over; flags, timer, label and callbacks
    // start afresh.
    TunnelPingDetector(const TunnelPingDetector& other);

    virtual void onClosed() {}

    std::shared_ptr<EndPointAdapter> m_destination;
    uint32_t m_interval = 0;
    std::string m_area = "tunnel";
    std::string m_from;
    uint32_t m_index = 0;
    DelayAccounting m_accounting;

private:
    struct Probe {
        uint16_t sequence = 0;
        std::string payload;
        std::chrono::steady_clock::time_point sent;
    };

    void startTimer();
    void onTimer(const boost::system::error_code& error);
    void onResult(int64_t delay);

    Kind m_kind;
    std::unique_ptr<boost::asio::steady_timer> m_timer;
    uint64_t m_sequence = 0;
    std::deque<Probe> m_probes;
    bool m_pingSent = false;
    bool m_replied = false;
    UnreachableWatch m_watch;
    EventCallback m_eventCallback;
};

// The current area's detection point through the tunnel or the bypass path.
class TunnelDetectionPoint final : public TunnelPingDetector {
public:
    explicit TunnelDetectionPoint(std::shared_ptr<EndPointAdapter> destination)
        : TunnelPingDetector(std::move(destination), {true, false})
    {
    }
    std::string getStatistics() const override;
};

// A game server (or the address answering for it) through the tunnel or the bypass path. Its input
// close (the tunnel went) calls the restart callback, which the manager sets to start a copy.
class GameDelayDetector final : public TunnelPingDetector {
public:
    using RestartCallback = std::function<void(const std::shared_ptr<DelayDetector>&)>;

    explicit GameDelayDetector(std::shared_ptr<EndPointAdapter> destination)
        : TunnelPingDetector(std::move(destination), {true, false})
    {
    }
    GameDelayDetector(const GameDelayDetector& other);

    void stop() override;
    std::string getStatistics() const override;

    void setGameServerIp(std::string ip) { m_gameServerIp = std::move(ip); }
    void setProcessName(std::string name) { m_processName = std::move(name); }
    void setProtocol(uint8_t protocol) { m_protocol = protocol; }
    void setNum(uint32_t num) { m_num = num; }
    void setRestartCallback(RestartCallback callback) { m_restartCallback = std::move(callback); }
    uint32_t interval() const { return m_interval; }

private:
    void onClosed() override;

    std::string m_gameServerIp;
    std::string m_processName;
    uint8_t m_protocol = 0;
    uint32_t m_num = 0;
    RestartCallback m_restartCallback;
};

// The exit node, at its tunnel address 10.10.10.1; raises no event.
class ExitDelayDetector final : public TunnelPingDetector {
public:
    static constexpr const char* kAddress = "10.10.10.1";

    explicit ExitDelayDetector(std::shared_ptr<EndPointAdapter> destination)
        : TunnelPingDetector(std::move(destination), {false, true})
    {
    }
    std::string getStatistics() const override;
};

} // namespace kvproxy
