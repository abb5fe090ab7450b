// Measures delay and loss to one game server through the relay: the input side of a flow session
// whose output is a relay tunnel towards the server. It sends ICMP echo requests whose payload is
// the steady clock's millisecond count as decimal text, matches each echoed payload to its probe,
// and after about ten probes reports once, as compact JSON: loss in percent, average delay, the
// server's port, address and game name. A probe waits at most 1 s for its answer; an answer sends
// the next probe at once. Held by shared pointer; engine thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "session/InputTransportBase.h"

namespace kvproxy {

class AsioTimer;

class GameDetection : public InputTransportBase, public std::enable_shared_from_this<GameDetection> {
public:
    using ReportCallback = std::function<void(const std::string& report)>;

    // Probes in the report: it is made once this many have been sent.
    static constexpr size_t kProbes = 10;
    // Engine ticks (1/1024 s): the wait for an answer, and the first probe after startRead.
    static constexpr uint32_t kTimeoutTicks = 1024;
    static constexpr uint32_t kStartTicks = 204;

    GameDetection(std::shared_ptr<EndPointAdapter> destination, ReportCallback callback);
    ~GameDetection() override;

    // Makes the probe timer on the event loop. Before the first probe.
    void init(const std::shared_ptr<boost::asio::io_context>& io);

    // An echo came back: its payload names the probe it answers.
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) override;
    // Sends one probe (the buffer given is not used) through the owning session; returns what the
    // session's output took.
    size_t uploadUdp(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) override;
    void close() override { m_closed = true; }
    void shutdown() override {}
    std::string text() const override { return std::string(); }
    // The output is connected: one more probe in about 0.2 s.
    void startRead() override;

    // Builds the echo request of a payload: type 8, code 0, the Internet checksum, the given
    // identifier, sequence 1, then the payload.
    static std::string echoRequest(const std::string& payload, uint16_t identifier);

private:
    struct Probe {
        int32_t delay = kWaiting; // ms
        uint64_t sendTimeNs = 0;  // steady clock, whole milliseconds
    };
    static constexpr int32_t kWaiting = -2;
    static constexpr int32_t kLost = -1;

    void startTimeoutTimer();
    void armProbeTimer(uint32_t ticks, bool timeout);
    void report();

    std::shared_ptr<AsioTimer> m_probeTimer;
    std::shared_ptr<EndPointAdapter> m_destination;
    ReportCallback m_reportCallback;
    // Keyed by the probe's payload text.
    std::map<std::string, Probe> m_probes;
};

} // namespace kvproxy
