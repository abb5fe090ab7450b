/*
 * Watches how much a flow has received and starts the game detection once that passes the limits
 * configured for its game. The constructor looks up both thresholds and the transport protocol
 * once, from the output's endpoint. Before upstream data goes out, beforeUpstream runs the checks
 * in turn: callback, remote, protocol, then the counters through dataTrafficPassed. A failed check
 * just ends that attempt, and the next send tries again.
 */
#include "nfs/NfsSession.h"

#include <map>
#include <string>

#include "common/AsciiCase.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"

namespace kvproxy {

namespace {

constexpr uint8_t kTcp = 6;

// A game without an entry gets 0, which dataTrafficPassed takes as "no condition".
uint32_t countFor(const std::map<std::string, uint32_t>& counts, const std::string& gameName)
{
    auto found = counts.find(gameName);
    return found == counts.end() ? 0 : found->second;
}

} // namespace

bool dataTrafficPassed(uint32_t packetThreshold, uint32_t byteThreshold, uint32_t packets, uint32_t bytes)
{
    if (packetThreshold == 0 && byteThreshold == 0) {
        return false;
    }
    // With thresholds of 10 packets and 1000 bytes, 11 packets and 1001 bytes pass, but 11 packets
    // and exactly 1000 bytes do not.
    if (packetThreshold != 0 && byteThreshold != 0) {
        return packets > packetThreshold && bytes > byteThreshold;
    }
    if (packetThreshold != 0) {
        return packets > packetThreshold && bytes > 0;
    }
    return bytes > byteThreshold && packets > 0;
}

NfsSession::NfsSession(std::shared_ptr<boost::asio::io_context> io, std::shared_ptr<InputTransportBase> input,
                       std::shared_ptr<OutputTransportBase> output, std::shared_ptr<EndPointAdapter> source)
    : FlowSession(std::move(io), std::move(input), std::move(output), std::move(source))
{
    // The parameter named output has been moved from by now and hides the method, so the output
    // must be reached through this->.
    if (!this->output()) {
        return;
    }
    const EndPointAdapter endpoint = this->output()->getEndPoint();
    // The settings keep the names in lower case.
    const std::string gameName = asciiLower(endpoint.m_processName);
    const ClientConfig& config = Singleton<ClientConfigure>::instance()->defaultConfig();
    m_packetThreshold = countFor(config.m_dataTrafficNum, gameName);
    m_byteThreshold = countFor(config.m_dataTrafficSize, gameName);
    m_protocol = endpoint.transportProtocol();
}

void NfsSession::beforeUpstream(const std::shared_ptr<EndPointAdapter>& remote)
{
    checkGameDetection(remote);
}

void NfsSession::checkGameDetection(const std::shared_ptr<EndPointAdapter>& given)
{
    if (!hasCreateOutputCallback()) {
        KV_LOG_DEBUG("createOutputCallback is nullptr, can not create delay detection session");
        return;
    }
    std::shared_ptr<EndPointAdapter> remote = given;
    // Only TCP falls back to the output's own endpoint, as a copy, so that the tunnel test below
    // has a destination to check.
    if (m_protocol == kTcp && !remote && output()) {
        remote = std::make_shared<EndPointAdapter>(output()->getEndPoint());
    }
    // A UDP or ICMP flow without a remote goes on without the tunnel test.
    if (remote && !remote->goesThroughTunnel()) {
        return;
    }
    if (Singleton<ClientConfigure>::instance()->defaultConfig().m_dataTrafficProtocols.count(m_protocol) == 0) {
        return;
    }
    if (!dataTrafficPassed(m_packetThreshold, m_byteThreshold, getReceivePackets(), getReceiveBytes())) {
        return;
    }
    // At most one detection per address: later sends find it started.
    startGameDetection(remote);
}

} // namespace kvproxy
