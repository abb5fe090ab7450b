// One link towards one target (see the header).
#include "network/LinkDetector.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <boost/asio/post.hpp>

#include "common/FarloLog.h"

namespace kvproxy {

namespace {
// Engine ticks between two probes (1 s).
constexpr uint32_t kProbeTicks = 1024;
// A lost probe weighs like this many milliseconds in the average.
constexpr int32_t kLostPenalty = 300;
// The deviation looks at most at this many answered results.
constexpr size_t kDeviationResults = 61;
} // namespace

LinkDetector::LinkDetector(const std::shared_ptr<boost::asio::io_context>& io, ProtectSocket protect,
                           proxyPing::PINGTYPE type)
    : m_ioContext(io), m_timer(std::make_shared<AsioTimer>(*io)), m_protectSocket(std::move(protect)), m_type(type)
{
}

LinkDetector::~LinkDetector()
{
    m_pingProxy.reset();
    if (m_timer) {
        m_timer->halt();
    }
}

void LinkDetector::start(const std::string& address, int port, const std::string& text)
{
    // `stop` drops the timer for good, so a detector that was stopped cannot be started again.
    if (!m_timer || m_timer->isHalted()) {
        return;
    }
    // The registry is made here, not in the constructor: its callback holds this detector weakly.
    std::weak_ptr<LinkDetector> weak = weak_from_this();
    m_pingProxy = std::make_shared<proxyPing::PingProxy>(
        m_ioContext, [weak](int id, proxyPing::PINGCALLBACKTYPE kind, proxyPing::PINGTYPE type, int value) {
            auto self = weak.lock();
            return self ? self->onPingResult(id, kind, type, value) : false;
        });
    armProbe(address, static_cast<uint16_t>(port), text);
}

void LinkDetector::armProbe(const std::string& address, uint16_t port, const std::string& text)
{
    std::shared_ptr<AsioTimer> timer = m_timer;
    if (!timer || timer->isHalted()) {
        return;
    }
    timer->expires_after(AsioClock::duration(kProbeTicks));
    std::weak_ptr<LinkDetector> weak = weak_from_this();
    // The handler holds the detector weakly, so a pending wait does not keep it alive, and checks
    // everything again because `stop` may have run since the wait was armed. The next wait does
    // not depend on the last probe's result, so several connects can be open at once.
    timer->async_wait([weak, timer, address, port, text](const boost::system::error_code& error) {
        auto self = weak.lock();
        if (error || !self || timer->isHalted() || !self->m_pingProxy) {
            return;
        }
        self->probe(address, port, text);
        self->armProbe(address, port, text);
    });
}

void LinkDetector::probe(const std::string& address, uint16_t port, const std::string& /*text*/)
{
    const uint32_t id = m_nextId++;
    // Booked as -1 before the ping starts: a connect that fails or never answers then counts as
    // lost with no further step.
    m_delays[id] = -1;
    m_sendTimes[id] = std::chrono::steady_clock::now();
    m_pingProxy->startPing(static_cast<int>(id), address, m_type, port);
}

bool LinkDetector::onPingResult(int id, proxyPing::PINGCALLBACKTYPE kind, proxyPing::PINGTYPE type, int value)
{
    const auto key = static_cast<uint32_t>(id);
    const bool tcp = type == proxyPing::PING_TYPE_TCP || type == proxyPing::PING_TYPE_MOBILE_TCP;
    // Here `value` is a socket descriptor and the returned bool is the protect function's verdict;
    // nothing is booked, as the probe is still under way.
    if (kind == proxyPing::PING_CALLBACK_SOCKET) {
        return protectSocket(value, false);
    }
    if (kind == proxyPing::PING_CALLBACK_SUCCESS) {
        const auto sent = m_sendTimes.find(key);
        // No send time means `getStatistics` or `clearResults` already dropped the probe, and a
        // late success must not bring its record back. Microseconds / 2000 is half the connect
        // time in milliseconds: 85000 gives 42.
        if (sent != m_sendTimes.end()) {
            const auto elapsed = std::chrono::steady_clock::now() - sent->second;
            m_delays[key] =
                static_cast<int32_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() / 2000);
        }
    }
    // Ended: the registry forgets the ping on a later turn (not inside its own report).
    if (tcp && m_pingProxy) {
        std::weak_ptr<LinkDetector> weak = weak_from_this();
        // By the time this runs, `stop` may have released the registry or the detector may be
        // gone, so both are checked.
        boost::asio::post(*m_ioContext, [weak, id] {
            if (auto self = weak.lock(); self && self->m_pingProxy) {
                self->m_pingProxy->stopTcpPing(id);
            }
        });
    }
    return true;
}

bool LinkDetector::protectSocket(int fd, bool flag)
{
    if (!m_protectSocket) {
        KV_LOG_ERROR("socket protected function is null.");
        return false;
    }
    return m_protectSocket(fd, flag);
}

LinkStatistics LinkDetector::getStatistics(int count)
{
    LinkStatistics statistics;
    if (count < 0) {
        return statistics;
    }
    std::vector<uint32_t> window;
    int64_t sum = 0;
    uint32_t lost = 0;
    // Map keys ascend with the probe number, so the walk takes the oldest results first. A probe
    // still unanswered when reached counts as lost.
    for (auto it = m_delays.begin(); it != m_delays.end() && window.size() < static_cast<size_t>(count) + 1; ++it) {
        window.push_back(it->first);
        const int32_t delay = it->second;
        sum += delay;
        if (delay == -1) {
            ++lost;
            statistics.max = 0;
            statistics.min = 1000;
            // The -1 was already added above, so a loss adds 299 net. Delays 40, -1 and 60 sum to
            // 399: average 133, loss 1/3.
            sum += kLostPenalty;
        } else {
            statistics.max = std::max(statistics.max, static_cast<uint32_t>(delay));
            statistics.min = std::min(statistics.min, static_cast<uint32_t>(delay));
        }
    }
    const int64_t n = window.empty() ? 1 : static_cast<int64_t>(window.size());
    statistics.avg = static_cast<int32_t>(sum / n);
    statistics.loss = static_cast<float>(lost) / static_cast<float>(n);
    int64_t squares = 0;
    size_t counted = 0;
    for (const auto& [id, delay] : m_delays) {
        if (delay < 0) {
            continue;
        }
        if (++counted > kDeviationResults) {
            // Undoes the count of the result that is not added, so the divisor below equals the
            // number of squares summed.
            --counted;
            break;
        }
        squares += static_cast<int64_t>(delay - statistics.avg) * (delay - statistics.avg);
    }
    statistics.standardDeviation = static_cast<int32_t>(
        std::sqrt(static_cast<double>(squares / static_cast<int64_t>(counted == 0 ? 1 : counted))));
    // Removed only now, since the deviation loop reads the same map. Dropping the send times too
    // is what makes a late answer to these probes go unbooked.
    for (const uint32_t id : window) {
        m_delays.erase(id);
        m_sendTimes.erase(id);
    }
    return statistics;
}

size_t LinkDetector::answered() const
{
    return static_cast<size_t>(
        std::count_if(m_delays.begin(), m_delays.end(), [](const auto& result) { return result.second >= 0; }));
}

void LinkDetector::clearResults()
{
    // `m_nextId` runs on, so an answer to a probe cleared here is not taken for that of a newer
    // one.
    m_delays.clear();
    m_sendTimes.clear();
}

void LinkDetector::stop()
{
    if (m_timer) {
        m_timer->halt();
        m_timer.reset();
    }
    // Posted stops still queued find a null registry and do nothing.
    m_pingProxy.reset();
    clearResults();
}

} // namespace kvproxy
