/*
 * Keeps two ping lines open to a relay node and turns their echoes into delay reports, one timer
 * step at a time. Each step first lets the records settle which pings are lost, then replaces dead
 * lines and fills gaps, sends the reports, and last adds a new record whose key goes out on each
 * line. An echo returns through the line's SessionPingProxy to onPingReply, which finds the record
 * by that same key. The line map and the records are shared by timer steps and replies without a
 * lock, so both must run on the engine thread.
 */
#include "ping/SessionPingProxyManager.h"

#include <chrono>

#include <boost/system/system_error.hpp>

#include "client/BufferManager.h"
#include "client/clientSessionDelegator.h"
#include "common/AsioTimer.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/SystemInfo.h"
#include "ping/SessionPingProxy.h"
#include "ping/multilink/MultiLinkTLSPing.h"
#include "ping/multilink/MultiLinkUdpPing.h"
#include "session/FlowSession.h"

namespace kvproxy {

namespace {

// The IP protocol number of UDP, given to both endpoints of a line.
constexpr uint8_t kUdp = 17;
constexpr int64_t kNsPerMs = 1'000'000;

// Taken from the steady clock, so a change of the wall clock cannot bend a delay. The value serves
// both as the ping's text and, times kNsPerMs, as its send and reply time: 5000 ms is booked as
// 5,000,000,000 ns.
int64_t monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Same clock and unit as the booked times, so expire can compare the two.
int64_t monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

SessionPingProxyManager::SessionPingProxyManager(clientSessionDelegator* delegate,
                                                 std::shared_ptr<boost::asio::io_context> io, uint32_t gameId,
                                                 uint16_t pingPort, PingLineSettings settings)
    : m_delegate(delegate), m_ioContext(std::move(io)),
      m_nodeAddress(Singleton<ClientConfigure>::instance()->defaultConfig().m_serverAddress), m_pingPort(pingPort),
      m_settings(std::move(settings)), m_gameId(gameId)
{
    m_pingLines.max_load_factor(1.0F);
    // exchangePingPort indexes the rotation without a check, so it must hold at least one port;
    // with an empty setting the first port is simply used again.
    if (m_settings.rotation.empty()) {
        m_settings.rotation.push_back(pingPort);
    }
}

// The weak references held by the timer and the lines no longer lock here, so a step or reply that
// comes during the teardown does nothing.
SessionPingProxyManager::~SessionPingProxyManager()
{
    stopPingLines();
}

void SessionPingProxyManager::start(std::string nodeAddress, const std::vector<uint16_t>& dataPorts)
{
    // Set before the lines are made: multiLinkOutput picks from the data ports, and the local line
    // goes to the node address.
    m_dataPorts = dataPorts;
    m_nodeAddress = std::move(nodeAddress);
    if (m_pingLines.empty()) {
        createPingLines();
    }
    // A cycle still running would go on beside the new one (a repeating wait holds its timer).
    if (m_reportTimer) {
        m_reportTimer->halt();
    }
    m_reportTimer = std::make_shared<AsioTimer>(*m_ioContext);
    // The manager owns the timer, so a strong capture would keep both alive for good. It must
    // already be held by a shared pointer, or the lock fails and no step runs.
    const std::weak_ptr<SessionPingProxyManager> weak = weak_from_this();
    // With the default settings 3 * 1024 = 3072 ticks of 1/1024 s, which is 3 s.
    const auto period = AsioClock::duration(static_cast<AsioClock::rep>(kReportInterval) * m_settings.ticksPerSecond);
    m_reportTimer->async_wait_times(period, [weak] {
        if (auto self = weak.lock()) {
            self->onReportTimer();
        }
    });
}

void SessionPingProxyManager::createPingLines()
{
    createPingLine("127.0.0.1", m_pingPort, "tunnel");
    createPingLine(m_nodeAddress, m_pingPort, "local");
}

std::shared_ptr<OutputTransportBase> SessionPingProxyManager::multiLinkOutput(EndPointAdapter& target)
{
    // A multi-link game's tunnel line measures one of the relay's data ports with kind 5 probes
    // on a socket of its own (the TLS port when the port picked is 0), unless the whole link is to
    // be pinged through the tunnel.
    uint16_t port = 443;
    if (!m_dataPorts.empty()) {
        // The remainder keeps the index in range: with three ports a random 8 picks index 2, the
        // last.
        port = m_dataPorts[randomU32() % m_dataPorts.size()];
    }
    // Replaces the loopback address that createPingLine set for the tunnel line, since these
    // probes go straight to the node. The port is changed only on the copy made next.
    target.setIpv4Address(m_nodeAddress);
    auto destination = std::make_shared<EndPointAdapter>(target);
    if (port != 0) {
        destination->setPort(port);
        auto ping = std::make_shared<MultiLinkUdpPing>();
        ping->init(*m_ioContext, destination);
        return ping;
    }
    destination->setPort(443);
    auto ping = std::make_shared<MultiLinkTLSPing>();
    ping->init(*m_ioContext, destination);
    return ping;
}

// Makes one line and enters it in the map, or returns null and leaves the map alone. A failure is
// not final, because ensurePingLines tries again at the next step.
std::shared_ptr<FlowSession> SessionPingProxyManager::createPingLine(const std::string& address, uint16_t port,
                                                                     const std::string& type)
{
    std::shared_ptr<OutputTransportBase> output;
    EndPointAdapter target(0, port, kUdp, type, m_networkType, 0);
    EndPointAdapter source(0, 0, kUdp, type, m_networkType, 0);
    target.setGameId(m_gameId);
    source.setGameId(m_gameId);
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    const bool multiLink =
        type == "tunnel" && !config->getGameConfig(m_gameId).m_serverNodes.empty() && !config->m_pingFullLink;
    try {
        target.setIpv4Address(address); // a node address that is no IPv4 text throws
        if (multiLink) {
            output = multiLinkOutput(target);
        } else if (m_intermediary) {
            output = m_intermediary->onDataMessage(target, source, m_gameId);
        }
    } catch (const boost::system::system_error& error) {
        KV_LOG_DEBUG("ping line create failed, type:%s, code(%d) - %s", type.c_str(), error.code().value(),
                     error.what());
        return nullptr;
    }
    // Also reached when the line needs the hub and no intermediary is set.
    if (!output) {
        return nullptr;
    }
    const std::weak_ptr<SessionPingProxyManager> weak = weak_from_this();
    auto transport = std::make_shared<proxyPing::SessionPingProxy>(
        m_ioContext, type, [weak](const BufferPtr& buffer, const std::string& lineName) {
            // A reply that comes after the manager is gone reaches nothing.
            if (auto self = weak.lock()) {
                self->onPingReply(buffer, lineName);
            }
        });
    transport->setDivertType(type);
    auto session = std::make_shared<FlowSession>(m_ioContext, transport, output);
    session->bind();
    m_pingLines[static_cast<uint32_t>(output->nativeHandle())] = session;
    return session;
}

void SessionPingProxyManager::ensurePingLines()
{
    if (m_pingLines.empty()) {
        createPingLines();
        return;
    }
    bool local = false;
    bool tunnel = false;
    for (const auto& [key, line] : m_pingLines) {
        if (!line) {
            continue;
        }
        // Compared with the same two names createPingLine gave the transport, so only the missing
        // kind is made anew.
        const std::string type = line->getDivertType();
        local = local || type == "local";
        tunnel = tunnel || type == "tunnel";
    }
    if (!local) {
        createPingLine(m_nodeAddress, m_pingPort, "local");
    }
    if (!tunnel) {
        createPingLine("127.0.0.1", m_pingPort, "tunnel");
    }
}

void SessionPingProxyManager::removeDeadLines()
{
    // The verdict needs two pings, so nothing is judged before the second record exists.
    if (m_records.size() < 2) {
        return;
    }
    // Keys are gathered first, because erasing inside the range loop would invalidate its
    // iterator.
    std::vector<uint32_t> dead;
    for (const auto& [key, line] : m_pingLines) {
        if (!line) {
            continue;
        }
        const std::string type = line->getDivertType();
        if ((type == "local" && m_records.lastTwoLost(false)) || (type == "tunnel" && m_records.lastTwoLost(true))) {
            if (!line->isClosed()) {
                line->cancel();
            }
            dead.push_back(key);
        }
    }
    if (dead.empty()) {
        return;
    }
    for (const uint32_t key : dead) {
        // The copied pointer keeps the session alive through close and the erase.
        const std::shared_ptr<FlowSession> line = m_pingLines[key];
        line->printStat();
        line->close();
        m_pingLines.erase(key);
    }
    // Moves on once per pass, even when both lines died, so the replacements made in
    // ensurePingLines share one new port.
    exchangePingPort();
}

void SessionPingProxyManager::exchangePingPort()
{
    m_pingPort = m_settings.rotation[m_pingPortIndex];
    KV_LOG_DEBUG("exchange ping port, current port:%d", static_cast<int>(m_pingPort));
    // Wraps to the start: the default rotation yields 9993, 9997, 9995, then 9993 again.
    m_pingPortIndex = m_pingPortIndex + 1 < m_settings.rotation.size() ? m_pingPortIndex + 1 : 0;
}

void SessionPingProxyManager::onReportTimer()
{
    // Must come before removeDeadLines, which reads the loss marks.
    m_records.markLost(monotonicMs() * kNsPerMs);
    removeDeadLines();
    ensurePingLines();
    // Reported before this step's record is added, so a ping that has had no time to return is not
    // in the report.
    uploadDelay();
    const std::string key = std::to_string(monotonicMs());
    const std::shared_ptr<NetFlowInfo> record = m_records.add(key);
    // Copied first: a line whose send fails may end while the map is walked.
    std::vector<std::shared_ptr<FlowSession>> lines;
    for (const auto& [handle, line] : m_pingLines) {
        if (line) {
            lines.push_back(line);
        }
    }
    for (const std::shared_ptr<FlowSession>& line : lines) {
        const int64_t sendTime = monotonicMs() * kNsPerMs;
        if (line->getDivertType() == "local") {
            record->localSendTime = sendTime;
        } else {
            record->tunnelSendTime = sendTime;
        }
        BufferPtr ping = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(key.size()));
        ping->append(key.data(), key.size());
        line->inspectUdpUpload(ping, std::shared_ptr<EndPointAdapter>());
    }
}

void SessionPingProxyManager::onPingReply(const BufferPtr& buffer, const std::string& lineName)
{
    // The node echoes the ping unchanged, so these bytes are the key of the record they answer.
    const std::string payload(reinterpret_cast<const char*>(buffer->data()), buffer->size());
    m_records.onReply(payload, lineName, monotonicMs() * kNsPerMs);
}

void SessionPingProxyManager::uploadDelay()
{
    // Runs even without a delegate, so old records are dropped when nobody takes the reports.
    m_records.expire(monotonicNs());
    if (m_delegate == nullptr || m_records.empty()) {
        return;
    }
    // Counts reporting steps, not time: from 120 down by 3 takes 40 of them, so the first average
    // goes out with the 41st report and the next with the 81st. Steps with no records leave the
    // countdown alone.
    if (m_averageCountdown <= 0) {
        m_averageCountdown = kAverageSeconds;
        const std::string average = m_records.buildDocument("DELAY_DETECTION_AVERAGE", m_nodeAddress);
        KV_LOG_DEBUG("upload average delay json result:%s", average.c_str());
        m_delegate->uploadEvent(0, "ADDITIONAL_NODE_UPLOAD", average);
    }
    m_averageCountdown -= kReportInterval;
    m_delegate->uploadEvent(0, "ADDITIONAL_NODE_UPLOAD",
                            m_records.buildDocument("DELAY_DETECTION_CURRENT", m_nodeAddress));
}

void SessionPingProxyManager::stopPingLines()
{
    // Lines exist only once start has run, so no timer means nothing to end; this makes a second
    // call, such as the destructor's after stop, harmless.
    if (!m_reportTimer) {
        return;
    }
    m_reportTimer->halt();
    m_reportTimer.reset();
    for (auto& [key, line] : m_pingLines) {
        if (line) {
            line->cancel();
        }
    }
    m_pingLines.clear();
}

void SessionPingProxyManager::stop()
{
    stopPingLines();
    m_nodeAddress.clear();
    m_records.resetStatistics();
}

} // namespace kvproxy
