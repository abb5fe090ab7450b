#include "network/MtuDetection.h"

#include <cstring>

#include "client/BufferManager.h"
#include "common/AsioTimer.h"
#include "common/FarloLog.h"
#include "common/Singleton.h"

namespace kvproxy {

namespace {

BufferPtr probeOfSize(uint16_t size)
{
    BufferPtr probe = Singleton<BufferManager>::instance()->allocateSized(size);
    probe->setSize(size);
    // Zero bytes: only the length counts, and nothing of the heap may leave with a probe.
    std::memset(probe->data(), 0, size);
    return probe;
}

} // namespace

MtuDetection::MtuDetection(ResultCallback callback) : m_callback(std::move(callback))
{
}

MtuDetection::~MtuDetection()
{
    stopTimer();
}

void MtuDetection::init(const std::shared_ptr<boost::asio::io_context>& io)
{
    stopTimer();
    m_timer = std::make_shared<AsioTimer>(*io);
}

size_t MtuDetection::uploadUdp(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint)
{
    const BufferPtr probe = buffer ? buffer : probeOfSize(m_mtuCurrent);
    const std::shared_ptr<Session> session = m_session.lock();
    if (m_retryTimes > 0) {
        if (!session) {
            // Nothing is sent and nothing is counted while the flow is gone.
            return 0;
        }
        // A probe too large for the path may fail to send; the tunnel keeps the flow (its MTU
        // probe flag), and the missing answer is what tells the size.
        session->sendToOutput(probe, endpoint);
        --m_retryTimes;
        if (m_retryTimes > 0) {
            return 0;
        }
    }
    reportBest();
    return 0;
}

void MtuDetection::reportBest()
{
    // A size below the lowest (an answer shorter than 500 bytes) is never reported.
    if (m_mtuBest < kLowest) {
        return;
    }
    if (m_callback) {
        m_callback(static_cast<uint16_t>(m_mtuBest));
    }
    if (m_timer) {
        m_timer->halt();
    }
}

size_t MtuDetection::sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>&)
{
    const size_t n = buffer ? buffer->size() : 0;
    if (n == 0) {
        return 0;
    }
    if (n == kHighest) {
        // The largest size went through: the latest probe's size stands.
        m_retryTimes = 0;
        m_mtuBest = m_mtuCurrent;
        reportBest();
        return 0;
    }
    // A datagram longer than any probe proves nothing more than the largest probe would.
    const auto size = static_cast<uint16_t>(n > kHighest ? kHighest : n);
    m_mtuCurrent = size;
    m_mtuBest = size;
    if (size > m_mtuLow) {
        m_mtuLow = size;
    } else if (size < m_mtuHigh) {
        m_mtuHigh = size;
    }
    m_mtuCurrent = static_cast<uint16_t>((size + m_mtuHigh) / 2);
    uploadUdp(probeOfSize(m_mtuCurrent), nullptr);
    return 0;
}

void MtuDetection::startRead()
{
    if (!m_timer || m_timer->isHalted()) {
        return;
    }
    const std::weak_ptr<MtuDetection> weak = weak_from_this();
    m_timer->async_wait_times(AsioClock::duration(kProbeTicks), [weak] {
        if (auto self = weak.lock()) {
            self->onTick();
        }
    });
}

void MtuDetection::onTick()
{
    if (m_retryTimes == 0) {
        return;
    }
    if (m_isFirstProbe) {
        m_isFirstProbe = false;
    } else {
        m_mtuCurrent = static_cast<uint16_t>((m_mtuCurrent + m_mtuLow) / 2);
    }
    uploadUdp(nullptr, nullptr);
    KV_LOG_DEBUG("MtuDetection, retry times:%d, m_mtuCurrent:%d, m_mtuBest:%d", static_cast<int>(m_retryTimes),
                 static_cast<int>(m_mtuCurrent), static_cast<int>(m_mtuBest));
}

void MtuDetection::close()
{
    stopTimer();
}

void MtuDetection::stopTimer()
{
    if (m_timer) {
        m_timer->halt();
        m_timer.reset();
    }
}

} // namespace kvproxy
