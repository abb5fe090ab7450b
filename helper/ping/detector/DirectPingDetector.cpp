// The detectors of the direct path (see the header).
#include "ping/detector/DirectPingDetector.h"

#include "ping/pinger/IcmpPinger.h"

namespace kvproxy {

// Runs an ICMP pinger and turns its results into ping records, unreachable events and a statistics
// document. init has to come before start, because it makes the pinger that the other methods work
// on. Results then arrive in onPingResult, while getStatistics reads the pinger's figures on
// demand and lets the subclass write its members before and after them. The Kind given at
// construction decides what is recorded, raised and kept.
void DirectPingDetector::init(const std::shared_ptr<boost::asio::io_context>& io, uint32_t intervalMs,
                              const std::string& address, uint16_t /*port*/, const std::string& /*protocol*/)
{
    m_watch.reset();
    m_index = 0;
    m_destination = address;
    m_pinger = std::make_shared<IcmpPinger>(io, address, intervalMs);
}

void DirectPingDetector::start()
{
    if (!m_pinger) {
        return;
    }
    m_pinger->start([self = shared_from_this()](int32_t delay) { self->onPingResult(delay); });
}

void DirectPingDetector::stop()
{
    // Dropped even without a pinger, so no event follows a stop; a restarted detector needs its
    // callback set again.
    m_eventCallback = nullptr;
    if (!m_pinger) {
        return;
    }
    m_pinger->stop();
    // Where the pinger is released, a later start does nothing until init has made a new one.
    if (!m_kind.keepsPingerOnStop) {
        m_pinger.reset();
    }
}

bool DirectPingDetector::isRunning() const
{
    return m_pinger && m_pinger->isRunning();
}

void DirectPingDetector::setEventCallback(EventCallback callback)
{
    if (m_kind.raisesEvent) {
        m_eventCallback = std::move(callback);
    }
}

std::string DirectPingDetector::getDestination() const
{
    // Such a kind answers with the address given to init; the others have an empty destination
    // once stop has released the pinger.
    if (m_kind.keepsPingerOnStop) {
        return m_destination;
    }
    return m_pinger ? m_pinger->getAddress() : std::string();
}

std::string DirectPingDetector::getStatistics() const
{
    if (!m_pinger) {
        return std::string();
    }
    StatisticsWriter writer;
    writeHead(writer);
    writer.figures(delayFigures(m_pinger->getSummary(), m_pinger->getDelays()));
    writeTail(writer);
    return writer.finish();
}

void DirectPingDetector::onPingResult(int32_t delay)
{
    if (!m_pinger) {
        return; // stopped meanwhile
    }
    Singleton<PingOutput>::instance()->addRecord(PingRecord::make(
        m_kind.recordType, m_pinger->getAddress(), m_pinger->getProtocol(), "local", m_kind.recordFrom, delay));
    // The order matters: the watch sees each result of an event-raising kind even while no
    // callback is set, so its state does not depend on when the callback arrives.
    if (!m_kind.raisesEvent || !m_watch.onResult(delay) || !m_eventCallback) {
        return;
    }
    // A copy: the callback may stop this detector, which drops m_eventCallback.
    const EventCallback callback = m_eventCallback;
    callback(shared_from_this(), Event{kUnreachable, kUnreachableText});
}

void GatewayDelayDetector::writeHead(StatisticsWriter& writer) const
{
    // The pinger is used unchecked here and in the other heads, since getStatistics has already
    // returned if there is none.
    writer.text("area", "local")
        .text("ping_ip", pinger()->getAddress())
        .text("ping_method", "icmp")
        .text("ping_dst", "gateway");
}

void PublicDelayDetector::writeHead(StatisticsWriter& writer) const
{
    writer.text("area", "local")
        .text("ping_ip", pinger()->getAddress())
        .text("ping_method", "icmp")
        .text("ping_dst", "public");
}

void DetectionPointPing::writeHead(StatisticsWriter& writer) const
{
    writer.number("index", m_index)
        .text("area", "local")
        .text("ping_ip", pinger()->getAddress())
        .text("ping_method", "icmp")
        .text("ping_dst", "detection_point");
}

void DirectGameServerPing::writeHead(StatisticsWriter& writer) const
{
    writer.number("index", m_index)
        .number("num", m_num)
        .text("area", "local")
        .text("ping_ip", pinger()->getAddress())
        .text("ping_method", "icmp")
        .text("game_server_ip", m_gameServerIp)
        .text("ping_dst", "game_server");
}

void DirectGameServerPing::writeTail(StatisticsWriter& writer) const
{
    // Written after the figures. Protocol 17 gives "udp"; the initial 0 gives empty text.
    writer.text("process_name", m_processName).text("protocol", flowProtocolText(m_protocol));
}

} // namespace kvproxy
