// The detectors that ping through a tunnel (see the header).
#include "ping/detector/TunnelPingDetector.h"

#include <cstring>

#include "client/BufferManager.h"
#include "common/FarloLog.h"
#include "common/SystemInfo.h"
#include "ping/pinger/IcmpEcho.h"

namespace kvproxy {

namespace {

// Drives a ping cycle over a session: uploadUdp sends an echo request and arms the timer, onTimer
// settles the elapsed interval and calls uploadUdp again, and sendMsg books the replies arriving
// in between. m_pingSent and m_replied carry the outcome to the next tick, while m_probes keeps
// recent requests for matching. Results pass through onResult, which may raise the unreachable
// event. init must precede the first probe, since without a timer no second one follows. The
// subclasses add their statistics text, and GameDelayDetector a restart callback on close.
std::string wallClockMsText()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

} // namespace

TunnelPingDetector::TunnelPingDetector(std::shared_ptr<EndPointAdapter> destination, Kind kind)
    : m_destination(std::move(destination)), m_kind(kind)
{
}

// m_sequence goes over, so the copy numbers its probes on from where the original stood. m_probes
// does not, so a late reply to one of the original's probes matches nothing here. The bases are
// built anew, not copied.
TunnelPingDetector::TunnelPingDetector(const TunnelPingDetector& other)
    : DelayDetector(), InputTransportBase(), std::enable_shared_from_this<TunnelPingDetector>(),
      m_destination(other.m_destination), m_interval(other.m_interval), m_area(other.m_area), m_index(other.m_index),
      m_accounting(other.m_accounting), m_kind(other.m_kind), m_sequence(other.m_sequence)
{
}

void TunnelPingDetector::init(const std::shared_ptr<boost::asio::io_context>& io, uint32_t intervalMs,
                              const std::string& /*address*/, uint16_t /*port*/, const std::string& /*protocol*/)
{
    m_timer = std::make_unique<boost::asio::steady_timer>(*io);
    m_interval = intervalMs;
}

void TunnelPingDetector::setEventCallback(EventCallback callback)
{
    if (m_kind.raisesEvent) {
        m_eventCallback = std::move(callback);
    }
}

void TunnelPingDetector::stop()
{
    m_eventCallback = nullptr;
    m_timer.reset(); // destroying the timer cancels its wait
    m_destination.reset();
}

size_t TunnelPingDetector::uploadUdp(const BufferPtr& /*buffer*/, const std::shared_ptr<EndPointAdapter>& endpoint)
{
    const std::string payload = wallClockMsText();
    // The counter is cut to the 16 bits of the echo field, so 65535 is followed by 0.
    const auto sequence = static_cast<uint16_t>(m_sequence++);
    const std::vector<uint8_t> request = echo::echoRequest(static_cast<uint16_t>(randomU32()), sequence, payload);
    BufferPtr probe = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(request.size()));
    probe->append(request.data(), request.size());
    const std::shared_ptr<Session> session = m_session.lock();
    if (!session) {
        return 0;
    }
    // Taken before the send: a thread preempted after it would otherwise measure a shorter delay.
    const auto sentAt = std::chrono::steady_clock::now();
    const size_t sent = session->sendToOutput(probe, endpoint);
    // A send that took nothing is not counted and sets no flag, so the next tick books no loss for
    // it. The timer is armed all the same and the cycle goes on.
    if (sent > 0) {
        m_accounting.countSent();
        m_pingSent = true;
        m_probes.push_back(Probe{sequence, payload, sentAt});
        // With 8 probes kept, sending sequence 8 drops sequence 0, and a reply to that one is then
        // ignored.
        if (m_probes.size() > kRecentProbes) {
            m_probes.pop_front();
        }
    }
    startTimer();
    return sent;
}

void TunnelPingDetector::startTimer()
{
    if (!m_timer) {
        return;
    }
    // Setting a new expiry cancels a wait still pending, so a further uploadUdp restarts the
    // interval instead of adding a second cycle. The handler's shared pointer keeps the detector
    // alive until the wait ends.
    m_timer->expires_after(std::chrono::milliseconds(m_interval));
    m_timer->async_wait([self = shared_from_this()](const boost::system::error_code& error) { self->onTimer(error); });
}

void TunnelPingDetector::onTimer(const boost::system::error_code& error)
{
    // The error covers a cancelled wait; the null check covers one that had already expired and
    // was queued when stop or close destroyed the timer.
    if (error || !m_timer) {
        return;
    }
    // Any reply booked since the last tick counts as the answer, even one to an earlier probe.
    // With an interval of 1000 ms and a reply after 1200 ms, the first tick books a loss, and the
    // late reply then sets m_replied for the second.
    if (m_pingSent) {
        m_pingSent = false;
        if (m_replied) {
            m_replied = false;
        } else {
            m_accounting.countLost();
            onResult(-1);
        }
    }
    // uploadUdp takes the endpoint by reference; this copy keeps it valid if stop() resets
    // m_destination during the send.
    std::shared_ptr<EndPointAdapter> destination = m_destination;
    uploadUdp(nullptr, destination);
}

size_t TunnelPingDetector::sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& /*endpoint*/)
{
    if (!buffer) {
        return 0;
    }
    const std::optional<echo::EchoMessage> reply = echo::readEcho(buffer->data(), buffer->size(), false);
    if (!reply || reply->type != echo::kEchoReply) {
        return 0;
    }
    // Only the echo of a probe of ours counts: its sequence and its time text come back unchanged
    // (the identifier may not, where the far end pings from a socket of its own).
    for (const Probe& probe : m_probes) {
        if (probe.sequence == reply->sequence && probe.payload == reply->payload) {
            const auto elapsed = std::chrono::steady_clock::now() - probe.sent;
            const int64_t delay = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
            // A delay the accounting refuses does not set m_replied, so by itself it does not keep
            // the next tick from booking a loss.
            if (m_accounting.book(delay)) {
                onResult(delay);
                m_replied = true;
            }
            return 0;
        }
    }
    KV_LOG_DEBUG("tunnel ping reply matches no probe, sequence:%u", static_cast<unsigned>(reply->sequence));
    return 0;
}

void TunnelPingDetector::onResult(int64_t delay)
{
    // The order matters: the watch sees each result while there is a destination, even with no
    // callback set, and sees none after stop().
    if (!m_kind.raisesEvent || !m_destination || !m_watch.onResult(delay) || !m_eventCallback) {
        return;
    }
    // Called through a copy, because the callback may call stop(), which clears m_eventCallback
    // while it would still be running.
    const EventCallback callback = m_eventCallback;
    callback(std::static_pointer_cast<DelayDetector>(shared_from_this()), Event{kUnreachable, kUnreachableText});
}

void TunnelPingDetector::close()
{
    KV_LOG_DEBUG("game delay detector close,ip=%s", m_destination ? m_destination->addressText().c_str() : "");
    // The timer goes before onClosed, so the old cycle has ended when a restart callback runs.
    // m_destination stays, because a copy made there takes it over. m_closed is set last, so this
    // call has not yet turned isRunning() false during the callback.
    m_timer.reset();
    if (m_kind.clearsFlagsOnClose) {
        m_pingSent = false;
        m_replied = false;
    }
    onClosed();
    m_closed = true;
}

void TunnelPingDetector::shutdown()
{
    // Unlike close(), this leaves the timer alone and does not call onClosed, so no restart is
    // asked for.
    if (m_kind.clearsFlagsOnClose) {
        m_pingSent = false;
        m_replied = false;
    }
    m_closed = true;
}

std::string TunnelDetectionPoint::getStatistics() const
{
    return StatisticsWriter()
        .number("index", m_index)
        .text("area", m_area)
        .text("from", m_from)
        .text("ping_ip", getDestination())
        .text("ping_method", "icmp")
        .text("ping_dst", "detection_point")
        .figures(delayFigures(m_accounting.summary(), m_accounting.delays()))
        .finish();
}

// The restart callback goes over, unlike the event callback, so a copy can be restarted in its
// turn when its own input closes.
GameDelayDetector::GameDelayDetector(const GameDelayDetector& other)
    : TunnelPingDetector(other), m_gameServerIp(other.m_gameServerIp), m_processName(other.m_processName),
      m_protocol(other.m_protocol), m_num(other.m_num), m_restartCallback(other.m_restartCallback)
{
}

void GameDelayDetector::stop()
{
    // Cleared so that a close() arriving after stop() does not start a copy of a detector that was
    // ended on purpose.
    m_restartCallback = nullptr;
    TunnelPingDetector::stop();
}

void GameDelayDetector::onClosed()
{
    if (!m_restartCallback) {
        return;
    }
    // A copy again, since the callback may stop this detector and so clear the member.
    const RestartCallback callback = m_restartCallback;
    callback(std::static_pointer_cast<DelayDetector>(shared_from_this()));
}

std::string GameDelayDetector::getStatistics() const
{
    // After stop() the destination is gone, and the caller gets empty text instead of a report
    // without an address.
    if (!m_destination) {
        return std::string();
    }
    // Protocol 6 is TCP; any other number, the initial 0 included, is written as udp.
    return StatisticsWriter()
        .number("index", m_index)
        .number("num", m_num)
        .text("area", m_area)
        .text("from", m_from)
        .text("ping_ip", getDestination())
        .text("game_server_ip", m_gameServerIp)
        .text("ping_method", "icmp")
        .text("ping_dst", "game_server")
        .figures(delayFigures(m_accounting.summary(), m_accounting.delays()))
        .text("process_name", m_processName)
        .text("protocol", m_protocol == 6 ? "tcp" : "udp")
        .finish();
}

std::string ExitDelayDetector::getStatistics() const
{
    // The address is the constant, not m_destination, so it is still in the report after stop().
    return StatisticsWriter()
        .text("area", m_area)
        .text("from", m_from)
        .number("index", m_index)
        .text("ping_method", "icmp")
        .text("ping_ip", kAddress)
        .text("ping_dst", "exit_node")
        .figures(delayFigures(m_accounting.summary(), m_accounting.delays()))
        .finish();
}

} // namespace kvproxy
