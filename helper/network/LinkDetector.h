// One link towards one target, measured once a second for the comparison of the Wi-Fi and the
// mobile link: each probe is a TCP connect through the ping registry, its delay half the time the
// connect took (in whole milliseconds; -1 while unanswered and when it failed). On request the
// oldest results become one statistics record and are forgotten. The Wi-Fi detector's probes go
// on the default route, their sockets offered to the protect function first; the mobile
// detector's are bound to the mobile interface. Made with make_shared; engine thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "common/AsioTimer.h"
#include "ping/proxy/PingProxy.h"

namespace kvproxy {

struct LinkStatistics {
    uint32_t max = 0;
    uint32_t min = 1000;
    int32_t avg = 0; // a lost probe counts as 299 ms more
    int32_t standardDeviation = 0;
    float loss = 0.0F; // lost share of the window, 0 to 1
};

class LinkDetector : public std::enable_shared_from_this<LinkDetector> {
public:
    using ProtectSocket = std::function<bool(int fd, bool flag)>;

    virtual ~LinkDetector();

    // Probes `address`:`port` once a second, the first one second from now.
    void start(const std::string& address, int port, const std::string& text);
    // Ends the probes and forgets every result.
    void stop();
    // The statistics of the oldest count + 1 results, which are then forgotten.
    LinkStatistics getStatistics(int count);
    void clearResults();

    // The ping registry's callback.
    bool onPingResult(int id, proxyPing::PINGCALLBACKTYPE kind, proxyPing::PINGTYPE type, int value);
    bool protectSocket(int fd, bool flag);

    size_t results() const { return m_delays.size(); }
    // Results held that are answered probes (a delay, not a loss).
    size_t answered() const;
    // Books a probe's outcome as the registry would (tests drive the statistics with it).
    void setDelay(uint32_t id, int32_t delay) { m_delays[id] = delay; }
    // Books a probe as sent at `at`, as a probe of its own would (tests time its answer with it).
    void setSendTime(uint32_t id, std::chrono::steady_clock::time_point at)
    {
        m_delays[id] = -1;
        m_sendTimes[id] = at;
    }

protected:
    LinkDetector(const std::shared_ptr<boost::asio::io_context>& io, ProtectSocket protect, proxyPing::PINGTYPE type);

private:
    void armProbe(const std::string& address, uint16_t port, const std::string& text);
    void probe(const std::string& address, uint16_t port, const std::string& text);

    std::shared_ptr<boost::asio::io_context> m_ioContext;
    std::shared_ptr<AsioTimer> m_timer;
    std::shared_ptr<proxyPing::PingProxy> m_pingProxy;
    std::map<uint32_t, int32_t> m_delays;
    std::map<uint32_t, std::chrono::steady_clock::time_point> m_sendTimes;
    uint32_t m_nextId = 0;
    ProtectSocket m_protectSocket;
    proxyPing::PINGTYPE m_type;
};

class WifiNetworkDetection final : public LinkDetector {
public:
    WifiNetworkDetection(const std::shared_ptr<boost::asio::io_context>& io, ProtectSocket protect)
        : LinkDetector(io, std::move(protect), proxyPing::PING_TYPE_TCP)
    {
    }
};

class MobileNetworkDetection final : public LinkDetector {
public:
    MobileNetworkDetection(const std::shared_ptr<boost::asio::io_context>& io, ProtectSocket protect)
        : LinkDetector(io, std::move(protect), proxyPing::PING_TYPE_MOBILE_TCP)
    {
    }
};

} // namespace kvproxy
