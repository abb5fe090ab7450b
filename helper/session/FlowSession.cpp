/*
 * Carries one flow's data both ways and decides when the flow ends. Payloads pass through carry(),
 * which counts them and turns exceptions into either the end of the flow or the loss of one
 * datagram. Traffic pushes the idle deadline forward, and isExpired() compares it with the clock
 * for the owner's sweep. cancel() ends the flow but keeps its transports, while release() and
 * close() drop them as well. m_closed guards most entry points, so late calls from the transports
 * do nothing.
 */
#include "session/FlowSession.h"

#include <algorithm>

#include <boost/system/system_error.hpp>

#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "management/SessionInfoManager.h"
#include "session/SessionClock.h"

namespace kvproxy {

namespace {

constexpr uint8_t kIcmp = 1;
constexpr uint8_t kTcp = 6;
constexpr uint16_t kDnsPort = 53;
constexpr uint32_t kDefaultTcpSeconds = 180;
constexpr uint32_t kLeastTcpSeconds = 100;

// The idle span of a TCP flow: the configured time, 180 s when none is set, never below 100 s.
uint32_t tcpSpan()
{
    const uint32_t configured = Singleton<ClientConfigure>::instance()->defaultConfig().m_tcpSessionTimeout;
    // A configured 60 becomes 100, 300 stays 300 and 0 becomes 180.
    return configured == 0 ? kDefaultTcpSeconds : std::max(configured, kLeastTcpSeconds);
}

} // namespace

FlowSession::FlowSession(std::shared_ptr<boost::asio::io_context> io, std::shared_ptr<InputTransportBase> input,
                         std::shared_ptr<OutputTransportBase> output, std::shared_ptr<EndPointAdapter> source)
    : m_input(std::move(input)), m_io(std::move(io)), m_source(std::move(source))
{
    // Every flow starts with the short span, TCP flows included.
    refreshDeadline(kIdleSeconds);
    // Set only after the deadline: isTcp() needs m_output, so the call above gives 35 s even to a
    // TCP flow, and tcpSpan() applies from the first refresh on.
    m_output = std::move(output);
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    // A flow without an output takes its game id from the default configuration and is neither
    // registered nor given game rules.
    if (!m_output) {
        m_gameId = config->defaultConfig().m_gameId;
        return;
    }
    m_endpoint = m_output->getEndPoint();
    // The main output is also in the map under its own divert type. Code that walks the map to end
    // the outputs must therefore skip m_output, or it would be ended twice.
    m_outputs[m_endpoint.divertType()] = m_output;
    m_gameId = m_endpoint.gameId();
    if (config->defaultConfig().m_sessionSize != 0) {
        KV_LOG_DEBUG("session creating, dns:%s, dest:%s, divert type:%s, this:%p", m_endpoint.dnsName().c_str(),
                     m_endpoint.addressPortText().c_str(), m_endpoint.divertType().c_str(), static_cast<void*>(this));
        m_info = Singleton<SessionInfoManager>::instance()->addSession(
            m_endpoint.divertType(), m_endpoint.ipv4HostOrder(), m_endpoint.port(), m_endpoint.transportProtocol(),
            m_endpoint.dnsName());
    }
    takeGameRules();
}

// Separate from the constructor because shared_from_this() works only once a shared_ptr owns the
// session. Outputs created later are bound in createOutputForRemote().
void FlowSession::bind()
{
    if (m_input) {
        m_input->setSession(shared_from_this());
    }
    for (auto& [type, output] : m_outputs) {
        output->setSession(shared_from_this());
    }
}

bool FlowSession::isTcp() const
{
    // Without an output the flow does not count as TCP, whatever its endpoint says.
    return m_output && m_endpoint.transportProtocol() == kTcp;
}

void FlowSession::refreshDeadline(uint32_t seconds)
{
    // A closed flow keeps the linger deadline that cancel() gave it; late traffic must not extend
    // it.
    if (m_closed) {
        return;
    }
    // `seconds` applies to flows other than TCP. At clock 1000 a UDP flow given 35 runs to 1035,
    // and a TCP flow with no configured time to 1180.
    m_idleDeadline = sessionClock() + (isTcp() ? tcpSpan() : seconds);
}

template <typename Step> size_t FlowSession::carry(bool upstream, const BufferPtr& buffer, Step step)
{
    try {
        const size_t result = step();
        // The second argument of addCounter is the direction: 1 for upstream, 0 for downstream.
        if (result != 0 && m_endpoint.divertType() != "local") {
            Singleton<SessionInfoManager>::instance()->addCounter(static_cast<uint32_t>(result), upstream ? 1 : 0);
        }
        return result;
    } catch (const boost::system::system_error& error) {
        cancel();
        KV_LOG_DEBUG("Session:%u send message failed:%s", static_cast<unsigned>(getOutputHandle()), error.what());
        return 0;
    } catch (const std::exception& error) {
        dropUncarried(upstream ? "up" : "down", error);
        // Still answers 0 for a stream after dropUncarried() has cancelled it, because cancel()
        // leaves m_output set and isTcp() stays true.
        return datagramTaken(buffer);
    }
}

size_t FlowSession::sendToOutput(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote)
{
    if (!m_output) {
        KV_LOG_ERROR("output client is nullptr, can not send");
        return 0;
    }
    return carry(true, buffer, [&]() -> size_t {
        beforeUpstream(remote);
        // Counted before the send, so data the output then refuses is in the totals too.
        m_sendBytes += static_cast<uint32_t>(buffer->size());
        ++m_sendPackets;
        reportUpstreamToDelayDetection(static_cast<uint32_t>(buffer->size()), remote);
        size_t result = 0;
        // DNS may go to the outbound its remote names, and so may a remote the protocol filter
        // gave an outbound tag; everything else goes to the main output.
        const std::string* filterTag = nullptr;
        if (remote) {
            // The cache is keyed by address without port, so one verdict covers all ports of a
            // remote. An empty tag means the filter chose no outbound.
            auto cached = m_protocolFilterCache.find(remote->addressText());
            if (cached != m_protocolFilterCache.end() && !cached->second.empty()) {
                filterTag = &cached->second;
            }
        }
        // Tested before the filter tag, so DNS follows the divert type its remote already has and
        // the tag does not replace it.
        if (remote && remote->port() == kDnsPort && m_createOutput) {
            result = outputForRemote(buffer, remote);
        } else if (filterTag != nullptr) {
            // Written into the remote itself, because outputForRemote() picks the output by the
            // remote's divert type. Without a create callback the main output sends it.
            remote->setDivertType(*filterTag);
            result = m_createOutput ? outputForRemote(buffer, remote) : m_output->sendMsg(buffer, remote);
        } else {
            result = m_output->sendMsg(buffer, remote);
        }
        // Upstream ICMP does not extend the flow; only data coming back does, in sendToInput(). An
        // ICMP flow whose echoes stay unanswered thus expires even while the client keeps sending.
        if (result != 0 && m_endpoint.transportProtocol() != kIcmp) {
            refreshDeadline(kIdleSeconds);
        }
        return result;
    });
}

// Finds or makes the output for the remote's divert type; later datagrams of the same type reuse
// it. Call it only with m_createOutput set, because createOutputForRemote() calls it unchecked.
size_t FlowSession::outputForRemote(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote)
{
    const std::string key = remote->divertType();
    auto found = m_outputs.find(key);
    if (found == m_outputs.end()) {
        if (!createOutputForRemote(remote)) {
            return 0;
        }
        found = m_outputs.find(key);
    }
    return found->second->sendMsg(buffer, remote);
}

bool FlowSession::createOutputForRemote(const std::shared_ptr<EndPointAdapter>& remote)
{
    std::shared_ptr<OutputTransportBase> output = m_createOutput(remote);
    if (!output) {
        KV_LOG_ERROR("session create udp session type:%s failed", remote->divertType().c_str());
        return false;
    }
    // bind() reached only the outputs that existed then, so a new one is bound here, before its
    // first sendMsg.
    output->setSession(shared_from_this());
    m_outputs[remote->divertType()] = output;
    KV_LOG_DEBUG("session create udp session type:%s, remote:%s, this:%p", remote->divertType().c_str(),
                 remote->addressPortText().c_str(), static_cast<void*>(this));
    return true;
}

size_t FlowSession::sendToInput(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& source,
                                const std::string&)
{
    if (!m_input) {
        KV_LOG_ERROR("input client is nullptr, can not send to input object");
        return 0;
    }
    return carry(false, buffer, [&]() -> size_t {
        // The game hooks see the payload before the input gets it.
        checkGameStartEvent(buffer);
        checkIsGame(buffer);
        matchRule(buffer);
        // Unlike upstream, the deadline moves before the send, whatever its result and for ICMP
        // too.
        refreshDeadline(kIdleSeconds);
        m_receiveBytes += static_cast<uint32_t>(buffer->size());
        ++m_receivePackets;
        reportDownstreamToDelayDetection(static_cast<uint32_t>(buffer->size()), source);
        return m_input->sendMsg(buffer, source);
    });
}

void FlowSession::dropUncarried(const char* direction, const std::exception& error)
{
    // Whatever one flow's data could not be carried through stays with that flow: a stream that
    // lost bytes cannot go on and ends; a datagram flow loses the datagram only.
    if (isTcp()) {
        KV_LOG_ERROR("Session:%u stream cannot be carried %s, flow ended, message:%s",
                     static_cast<unsigned>(getOutputHandle()), direction, error.what());
        cancel();
    } else {
        KV_LOG_ERROR("Session:%u datagram cannot be carried %s, dropped, message:%s",
                     static_cast<unsigned>(getOutputHandle()), direction, error.what());
    }
}

size_t FlowSession::datagramTaken(const BufferPtr& buffer) const
{
    // A dropped datagram counts as taken, so the ones behind it do not wait for it; a stream
    // that ended takes nothing.
    if (isTcp() || !buffer) {
        return 0;
    }
    // An empty datagram answers 1, since 0 would read as not taken.
    return buffer->empty() ? 1 : buffer->size();
}

void FlowSession::startInputRead()
{
    if (!m_closed && m_input) {
        m_input->startRead();
    }
}

void FlowSession::onInputSent(size_t length, const BufferPtr& buffer)
{
    // The output is asked to read more only after the input has delivered, so a slow client holds
    // back the far side.
    if (m_output && !m_closed) {
        m_output->continueRead(static_cast<uint32_t>(length), buffer);
    }
}

void FlowSession::onInputFinished()
{
    if (m_closed || m_inputFinished) {
        return;
    }
    // Set before the end is passed on, so a repeated report does nothing.
    m_inputFinished = true;
    // With no output there is no upstream to finish and no answer to wait for, so the flow ends
    // here.
    if (!m_output) {
        cancel();
        return;
    }
    // Ending the whole flow here would cut off the answer a client waits for after its FIN
    // (RFC 9293 section 3.6: a half-closed connection still receives), and, when the far side
    // had ended first, the client's last bytes still queued in the output.
    m_output->finishUpload();
}

void FlowSession::onOutputFinished()
{
    if (m_closed || m_outputFinished) {
        return;
    }
    // Only the client's receiving side is finished here; the flow stays open for what the client
    // still sends.
    m_outputFinished = true;
    if (m_input) {
        m_input->finish();
    }
}

void FlowSession::onOutputSent(size_t bytes, const BufferPtr& buffer)
{
    if (m_input) {
        m_input->sent(bytes, buffer);
    }
}

void FlowSession::readOutput(const BufferPtr& buffer)
{
    if (m_output) {
        m_output->readData(buffer);
    }
}

void FlowSession::switchBasicFlow(bool basic)
{
    if (m_output) {
        m_output->switchBasicFlow(basic);
    }
}

bool FlowSession::isExpired(uint64_t now) const
{
    // Without an output the idle deadline is not consulted: such a flow expires only once it is
    // closed.
    if (!m_output) {
        return m_closed;
    }
    // With the game's TCP timeout off, an idle TCP flow stays, and a closed one counts as expired
    // at once, without the linger time.
    if (isTcp() && !Singleton<ClientConfigure>::instance()->getGameConfig(m_gameId).m_enableTcpTimeout) {
        return m_closed;
    }
    // The comparison is strict: a UDP flow cancelled at clock 500 has deadline 509 and expires
    // from 510 on.
    return m_idleDeadline < now;
}

void FlowSession::cancel()
{
    if (m_closed) {
        return;
    }
    updateSessionInfo();
    // Set directly, because refreshDeadline() would give the flow a full idle span instead of the
    // short linger.
    m_idleDeadline = sessionClock() + kLingerSeconds;
    // Closed before the transports hear of it: an output's cancel may call back into cancel.
    m_closed = true;
    if (m_output) {
        m_output->cancel();
    }
    for (auto& [type, output] : m_outputs) {
        if (output != m_output) {
            output->cancel();
        }
    }
    if (m_input) {
        // Set by abortFlow() only; an ordinary cancel closes the input without the shutdown.
        if (m_resetInput) {
            m_input->shutdown();
        }
        m_input->close();
    }
    endChildSessions(false);
    m_trafficByRemote.clear();
    // Drops the hold on the event loop. The transports stay referenced until close() lets them go.
    m_io.reset();
}

void FlowSession::abortFlow()
{
    if (m_closed) {
        return;
    }
    // Must be set before cancel(), which reads it when it ends the input.
    m_resetInput = true;
    cancel();
}

void FlowSession::closeOutput(const std::string& divertType)
{
    if (m_closed) {
        return;
    }
    if (auto found = m_outputs.find(divertType); found != m_outputs.end()) {
        found->second->cancel();
        m_outputs.erase(found);
        // The flow goes on while another outbound is left. A type that is not in the map changes
        // nothing unless the map is already empty.
        if (!m_outputs.empty()) {
            return;
        }
    }
    if (m_outputs.empty()) {
        cancel();
    }
}

void FlowSession::release()
{
    if (m_closed) {
        return;
    }
    // Comes before the outputs are dropped, because the report needs m_output.
    updateSessionInfo();
    if (m_input) {
        m_input->shutdown();
        m_input.reset();
    }
    if (m_output) {
        m_output->close();
    }
    // The main output was closed just above, so the walk passes over it.
    for (auto& [type, output] : m_outputs) {
        if (output != m_output) {
            output->close();
        }
    }
    m_output.reset();
    m_outputs.clear();
    endChildSessions(false);
    m_trafficByRemote.clear();
    m_io.reset();
    m_closed = true;
}

void FlowSession::close()
{
    // Each step has its own try block, so a failing input close does not keep the outputs from
    // being closed. There is no check of m_closed: this also has to clean up after cancel(), and a
    // second call finds both sides already empty.
    try {
        if (m_input) {
            m_input->close();
        }
    } catch (const boost::system::system_error& error) {
        KV_LOG_ERROR("Session input close failed:%s", error.what());
    }
    m_input.reset();
    try {
        if (m_output) {
            m_output->close();
        }
    } catch (const boost::system::system_error& error) {
        KV_LOG_ERROR("Session output close failed:%s", error.what());
    }
    // Moving empties m_output, while `main` keeps the pointer so that the loop below can skip the
    // output already closed.
    std::shared_ptr<OutputTransportBase> main = std::move(m_output);
    try {
        for (auto& [type, output] : m_outputs) {
            if (output != main) {
                output->close();
            }
        }
    } catch (const boost::system::system_error& error) {
        KV_LOG_ERROR("Session output map close failed:%s", error.what());
    }
    m_outputs.clear();
    // Passing true also drops the child flows; cancel() and release() pass false and only cancel
    // them.
    endChildSessions(true);
    m_deepCheck.reset();
    m_deepCheckCount = 0;
    stopTimers();
    m_trafficByRemote.clear();
    m_io.reset();
    m_closed = true;
}

void FlowSession::updateSessionInfo()
{
    // The session size setting governs this log line only, not the traffic report below.
    if (m_output && Singleton<ClientConfigure>::instance()->defaultConfig().m_sessionSize != 0) {
        KV_LOG_DEBUG("setSessionInfo:%p type:%s, remote:%s:%d, recvBytes:%d, sendBytes:%d", static_cast<void*>(this),
                     m_endpoint.divertType().c_str(), m_endpoint.addressText().c_str(), m_endpoint.port(),
                     m_receiveBytes, m_sendBytes);
    }
    // Flows of a recognised protocol (BitTorrent) are counted apart from the game's traffic.
    if (m_filtered || (m_output && m_endpoint.domain() == "BT")) {
        // cancel() and release() both get here behind their m_closed check, so a flow adds its
        // totals once. close() does not report.
        Singleton<SessionInfoManager>::instance()->addTraffic(m_receiveBytes, m_sendBytes, m_receivePackets,
                                                              m_sendPackets);
    }
}

void FlowSession::printStat() const
{
    KV_LOG_TRACE("Session:%u stat receive bytes:%u, send bytes:%u, recv pkg:%u, send pkg:%u",
                 static_cast<unsigned>(getOutputHandle()), m_receiveBytes, m_sendBytes, m_receivePackets,
                 m_sendPackets);
}

} // namespace kvproxy
