// Carries out one connectivity request: one probe per TCP or UDP port of each destination, at most
// "pingSessionSize" (20) running at once on an event loop and a thread of its own; each probe's
// result document goes to the callback as soon as it comes, and {"isFinish":true} follows the last.
// run, isFinish and stop are called on the engine thread; results come on the detection's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "ping/connectivity/PingBase.h"

namespace proxyPing {

class ConnectivityDetection : public std::enable_shared_from_this<ConnectivityDetection> {
public:
    explicit ConnectivityDetection(ProbeSettings settings);
    ~ConnectivityDetection();

    void setCallback(PingResultCallback callback) { m_callback = std::move(callback); }
    // Parses the request, makes the probes, starts the first batch and the thread. Once per object.
    void run(const std::string& request);
    // True when no probe is pending: before run, after a run that made none, after the last result.
    bool isFinish() const { return m_pendingCount.load() == 0; }
    // Stops the loop, joins the thread, stops every probe and drops the callback: nothing is
    // delivered afterwards. Never called from a result callback.
    void stop();

private:
    void addProbe(const std::shared_ptr<PingBase>& probe);
    void onPingResult(const std::string& result, const std::shared_ptr<PingBase>& probe);

    ProbeSettings m_settings;
    uint8_t m_pingTimes = 3;
    uint32_t m_pingSessionSize = 20;
    std::shared_ptr<boost::asio::io_context> m_ioContext;
    std::set<std::shared_ptr<PingBase>> m_pendingPings;
    std::list<std::shared_ptr<PingBase>> m_waitingPings;
    std::atomic<size_t> m_pendingCount{0};
    std::thread m_thread;
    PingResultCallback m_callback;
};

} // namespace proxyPing
