// The path-MTU prober of a relay control session: the input side of a flow session whose output
// is a UDP relay tunnel (flagged so that a probe too large for the path does not end it). It sends
// probe datagrams of chosen sizes, takes every datagram that comes back as proof that a datagram
// of that length went through, narrows the size by halving steps and after at most 8 probes
// reports one size, never below 500 bytes. Only a datagram's length matters, in both directions.
// Held by shared pointer; engine thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "session/InputTransportBase.h"

namespace kvproxy {

class AsioTimer;

class MtuDetection : public InputTransportBase, public std::enable_shared_from_this<MtuDetection> {
public:
    using ResultCallback = std::function<void(uint16_t mtu)>;

    static constexpr uint16_t kLowest = 500;
    static constexpr uint16_t kHighest = 1400;
    static constexpr uint8_t kProbes = 8;
    // Engine ticks (1/1024 s) between two timer probes, about 0.2 s.
    static constexpr uint32_t kProbeTicks = 204;

    explicit MtuDetection(ResultCallback callback);
    ~MtuDetection() override;

    // Makes the probe timer on `io`, replacing an earlier one. Called once, before the first probe.
    void init(const std::shared_ptr<boost::asio::io_context>& io);

    // A datagram came back from the relay: a datagram of its length went through.
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) override;
    // Sends one probe: `buffer`, or (when null) a new one of the current probe size.
    size_t uploadUdp(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) override;
    void close() override;
    void shutdown() override {}
    std::string text() const override { return std::string(); }
    // The tunnel is registered: the timer probes from now on.
    void startRead() override;

    uint16_t currentSize() const { return m_mtuCurrent; }
    uint8_t probesLeft() const { return m_retryTimes; }

private:
    void onTick();
    void reportBest();
    void stopTimer();

    std::shared_ptr<AsioTimer> m_timer;
    ResultCallback m_callback;
    uint16_t m_mtuCurrent = kHighest;
    uint16_t m_mtuLow = kLowest;
    uint16_t m_mtuHigh = kHighest;
    uint32_t m_mtuBest = kLowest;
    uint8_t m_retryTimes = kProbes;
    bool m_isFirstProbe = true;
};

} // namespace kvproxy
