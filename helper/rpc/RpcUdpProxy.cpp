/*
 * Turns the datagrams of one component sender into sessions and sends the replies back to that
 * sender. A UDP flow reads a header on each datagram until one announces that it is the last; from
 * then on bare payloads follow the remembered header. The verdict for a datagram becomes the
 * current action, and sessions are kept one per action, so the action must be set before a session
 * is looked up or created. An ICMP flow has a single session and reads a header only to open it.
 * The owner calls checkTimeout, which cancels idle sessions, retires closed ones and tells when
 * the flow itself can go.
 */
#include "rpc/RpcUdpProxy.h"

#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "rpc/RpcUdp.h"
#include "session/FlowSession.h"
#include "session/SessionClock.h"

namespace kvproxy {

namespace {

constexpr uint16_t kDnsPort = 53;
constexpr uint8_t kProtocolUdp = 17;
constexpr uint32_t kLoopbackAddress = 0x7F000001; // 127.0.0.1, as the header's address is read

// A closed session leaves its flow: its statistics line, then its transports go.
void retireSession(FlowSession& session)
{
    session.printStat();
    session.close();
}

} // namespace

// Sends synchronously and reports failure through the return value, not an exception. A short send
// counts as a failure too, since the rest of a datagram cannot be sent on its own.
bool sendDatagramTo(boost::asio::ip::udp::socket& socket, const boost::asio::ip::udp::endpoint& to,
                    const BufferPtr& buffer, const char* what)
{
    boost::system::error_code error;
    const size_t sent = socket.send_to(boost::asio::buffer(buffer->data(), buffer->size()), to, 0, error);
    if (error) {
        KV_LOG_ERROR("send rpc %s msg failed, message:%s", what, error.message().c_str());
        return false;
    }
    if (sent < buffer->size()) {
        KV_LOG_ERROR("rpc send all msg failed, send size:%d, buffer size:%d", static_cast<int>(sent),
                     static_cast<int>(buffer->size()));
        return false;
    }
    return true;
}

RpcUdpProxy::RpcUdpProxy(std::weak_ptr<RpcDatagramHost> host, std::shared_ptr<boost::asio::io_context> io,
                         std::shared_ptr<Socket> socket, const boost::asio::ip::udp::endpoint& sender)
    : m_host(std::move(host)), m_io(std::move(io)), m_socket(std::move(socket)), m_sender(sender),
      m_deadline(sessionClock() + kIdleSeconds)
{
}

RpcUdpProxy::~RpcUdpProxy()
{
    KV_LOG_DEBUG("release rpc udp proxy:%s:%d", m_sender.address().to_string().c_str(), m_sender.port());
    release();
}

void RpcUdpProxy::onRecv(const BufferPtr& buffer)
{
    // Moved on before any check, so a datagram that is later dropped or blocked still keeps the
    // flow alive.
    m_deadline = sessionClock() + kIdleSeconds;
    std::shared_ptr<RpcDatagramHost> host = m_host.lock();
    if (!host) {
        return;
    }
    if (!m_headerOnce) {
        const std::optional<RpcHeader> header = readRpcHeader(buffer->data(), buffer->size());
        if (!header) {
            KV_LOG_DEBUG("rpc udp datagram of %zu bytes holds no header, dropped", buffer->size());
            return;
        }
        onHeaderedDatagram(buffer, *header);
        return;
    }
    // Bare datagrams carry nothing to judge, so they go to the session of the action decided last.
    if (std::shared_ptr<FlowSession> session = openSession(m_currentAction)) {
        session->inspectUdpUpload(buffer, nullptr);
        return;
    }
    reopenHeaderOnce(buffer);
}

// Opens a session for a flow that no longer sends headers, either because its session has closed
// or because it is a DNS flow that has not had one yet. The destination, game id and flag come
// from the remembered header; without one the datagram is dropped.
void RpcUdpProxy::reopenHeaderOnce(const BufferPtr& buffer)
{
    std::shared_ptr<RpcDatagramHost> host = m_host.lock();
    if (!host || !m_onceHeader) {
        return;
    }
    const RpcHeader header = *m_onceHeader;
    const boost::asio::ip::udp::endpoint destination(boost::asio::ip::address_v4(header.address), header.port);
    if (header.port != kDnsPort) {
        // The action the first header was given holds for the flow.
        createSession(buffer, destination, header.gameId, header.isGame, true);
        return;
    }
    // A DNS flow (its first datagram was the header alone): each session is decided by the
    // question that opens it.
    uint32_t gameId = header.gameId;
    // The call takes gameId by reference and may replace it with the main game's id, hence the
    // local copy.
    const std::string verdict =
        host->filterDnsRequest(buffer->data(), static_cast<uint32_t>(buffer->size()), kDnsPort, gameId);
    if (verdict == "block") {
        return;
    }
    // createSession files the new session under this action, so it must be set first.
    m_currentAction = verdict;
    // Created without uploading: the question is passed on below with no address record, whereas
    // createSession would attach the flow's destination to it.
    createSession(buffer, destination, header.gameId, header.isGame, false);
    // Looked up again because createSession reports no failure: when no transports could be made
    // there is nothing under this action and the question is dropped.
    if (std::shared_ptr<FlowSession> session = openSession(m_currentAction)) {
        session->inspectUdpUpload(buffer, nullptr);
    }
}

void RpcUdpProxy::onHeaderedDatagram(const BufferPtr& buffer, const RpcHeader& header)
{
    // onRecv holds a strong reference to the host while this runs, so the lock cannot come back
    // empty.
    std::shared_ptr<RpcDatagramHost> host = m_host.lock();
    // There is no question to judge yet, so no session is opened. The next bare datagram finds
    // none and is judged in reopenHeaderOnce.
    if (header.port == kDnsPort && header.action == RpcHeader::kHeaderOnce) {
        m_onceHeader = header;
        m_headerOnce = true;
        return;
    }
    std::string verdict = "tunnel";
    uint32_t gameId = header.gameId;
    if (header.port == kDnsPort) {
        // The verdict is on the question behind the header, which is skipped by offset here; the
        // buffer itself is advanced once the datagram is let through.
        verdict = host->filterDnsRequest(buffer->data() + RpcHeader::kSize,
                                         static_cast<uint32_t>(buffer->size() - RpcHeader::kSize), kDnsPort, gameId);
        if (verdict == "block") {
            return;
        }
    } else if (auto cached = m_addressCache.find(header.address); cached != m_addressCache.end()) {
        // The cache is keyed by address alone: once port 7000 of an address has been judged, a
        // datagram to its port 8000 takes the same verdict without a new match.
        verdict = cached->second;
    } else {
        auto source = std::make_shared<EndPointAdapter>(0, 0, kProtocolUdp, "tunnel", 0, 0);
        auto destination = std::make_shared<EndPointAdapter>(header.address, header.port, kProtocolUdp, "tunnel", 0, 0);
        verdict = host->matchOutTag(source, destination, gameId, header.isGame);
        // A block is not cached, so the next datagram to this address is judged afresh.
        if (verdict == "block") {
            return;
        }
        // A full cache is emptied as a whole. Nothing is lost but time, as matchOutTag gives the
        // verdicts again when they are needed.
        if (m_addressCache.size() >= kAddressCacheLimit) {
            m_addressCache.clear();
        }
        m_addressCache.emplace(header.address, verdict);
    }
    // Done after the verdict on purpose: a blocked datagram has returned by now and leaves the
    // flow reading headers.
    if (header.action == RpcHeader::kHeaderOnce) {
        m_headerOnce = true;
        m_onceHeader = header;
    }
    m_currentAction = verdict;
    const boost::asio::ip::udp::endpoint destination(boost::asio::ip::address_v4(header.address), header.port);
    // Both paths below expect the payload alone, and the header was copied out when it was read,
    // so its bytes can go.
    buffer->advance(RpcHeader::kSize);
    const std::shared_ptr<FlowSession> session = openSession(m_currentAction);
    if (!session) {
        createSession(buffer, destination, header.gameId, header.isGame, true);
        return;
    }
    // Sessions are per action: the record tells the session where this datagram goes. A DNS
    // question on a session that exists goes to the local resolver's address.
    const bool dns = header.port == kDnsPort;
    auto record = std::make_shared<EndPointAdapter>(dns ? kLoopbackAddress : header.address, header.port, kProtocolUdp,
                                                    m_currentAction, 0, 0);
    session->inspectUdpUpload(buffer, record);
}

// Builds a session from the host's transports and files it under m_currentAction, which the caller
// has set. With `upload` the payload is sent on as the session's first datagram, with the
// destination as its record; without it the caller sends the payload. If either transport is
// missing, nothing is filed.
void RpcUdpProxy::createSession(const BufferPtr& payload, const boost::asio::ip::udp::endpoint& destination,
                                uint32_t gameId, uint8_t isGame, bool upload)
{
    std::shared_ptr<RpcDatagramHost> host = m_host.lock();
    RpcDatagramHost::Transports made = host->createUdpSessionCallback(payload, destination, gameId, isGame);
    if (!made.output || !made.input) {
        KV_LOG_ERROR_LIMITED(host->failureLines(), "[rpc udp]: udp seesion pair get failed ! game_id:%d",
                             static_cast<int>(gameId));
        return;
    }
    auto session = std::make_shared<FlowSession>(m_io, made.input, made.output);
    session->bind();
    // Copied at creation, so the caller must have settled m_headerOnce before this; it decides
    // whether replies get a header.
    made.input->setHeaderOnce(m_headerOnce);
    // The flow owns the session and the session owns this input, so a strong pointer in the send
    // function would close a cycle and none of them would be freed.
    std::weak_ptr<RpcUdpProxy> weak = weak_from_this();
    made.input->setSendFunction([weak](const BufferPtr& reply) {
        if (auto self = weak.lock()) {
            self->sendToComponent(reply);
        }
    });
    m_sessions[m_currentAction] = session;
    // Installed before the first upload, so that the opening datagram does not go ahead of it.
    if (made.next) {
        session->setDeepCheckDispatcher(made.next);
    }
    if (upload) {
        auto record = std::make_shared<EndPointAdapter>(destination.address().to_v4().to_uint(), destination.port(),
                                                        kProtocolUdp, m_currentAction, 0, 0);
        session->inspectUdpUpload(payload, record);
    }
}

// A lookup that also tidies up: a closed session is retired and removed on the way, so a null
// result means that the caller may create a new one for this action.
std::shared_ptr<FlowSession> RpcUdpProxy::openSession(const std::string& action)
{
    auto it = m_sessions.find(action);
    if (it == m_sessions.end()) {
        return nullptr;
    }
    if (!it->second->isClosed()) {
        return it->second;
    }
    retireSession(*it->second);
    m_sessions.erase(it);
    return nullptr;
}

void RpcUdpProxy::sendToComponent(const BufferPtr& buffer)
{
    // Replies extend the flow's life as well, so a flow that only receives is not dropped as idle.
    m_deadline = sessionClock() + kIdleSeconds;
    if (!m_socket) {
        KV_LOG_ERROR("rpc udp socket is nullptr");
        return;
    }
    if (!sendDatagramTo(*m_socket, m_sender, buffer, "udp")) {
        // The sessions all answer to this one sender, so a failed send ends them together. They
        // are cancelled, not erased: the entries stay in the map until openSession or checkTimeout
        // retires them.
        cancelSessions();
    }
}

void RpcUdpProxy::cancelSessions()
{
    for (auto& [action, session] : m_sessions) {
        session->cancel();
    }
}

// Ends an idle session in two steps: a pass that finds it expired but open cancels it, and a later
// pass that finds it closed retires and erases it. The result is about the flow, not its sessions,
// and the comparison is strict: with a deadline of 100, a pass at 100 returns false and one at 101
// returns true.
bool RpcUdpProxy::checkTimeout(uint64_t now)
{
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        // A copy of the pointer, not a reference into the map, so the session outlives the erase
        // of its entry.
        const std::shared_ptr<FlowSession> session = it->second;
        if (!session->isExpired(now)) {
            ++it;
        } else if (session->isClosed()) {
            retireSession(*session);
            it = m_sessions.erase(it);
        } else {
            session->cancel();
            ++it;
        }
    }
    return m_deadline < now;
}

void RpcUdpProxy::release()
{
    for (auto& [action, session] : m_sessions) {
        session->release();
    }
    m_addressCache.clear();
}

// ---- ICMP ------------------------------------------------------------------------------------

RpcIcmpProxy::RpcIcmpProxy(std::weak_ptr<RpcDatagramHost> host, std::shared_ptr<boost::asio::io_context> io,
                           std::shared_ptr<Socket> socket, const boost::asio::ip::udp::endpoint& sender)
    : m_host(std::move(host)), m_io(std::move(io)), m_socket(std::move(socket)), m_sender(sender),
      m_deadline(sessionClock() + kIdleSeconds)
{
}

RpcIcmpProxy::~RpcIcmpProxy()
{
    KV_LOG_DEBUG("release rpc icmp proxy:%s:%d", m_sender.address().to_string().c_str(), m_sender.port());
    release();
}

void RpcIcmpProxy::onRecv(const BufferPtr& buffer)
{
    m_deadline = sessionClock() + kIdleSeconds;
    // The header is cut off below without being parsed when a session exists, so the length has to
    // be checked here.
    if (buffer->size() < RpcHeader::kSize) {
        KV_LOG_DEBUG("rpc icmp datagram of %zu bytes holds no header, dropped", buffer->size());
        return;
    }
    if (!m_session || m_session->isClosed()) {
        // The flow's first echo, or one after its session closed (its idle span ran out, or its
        // set-up failed): a new session to where this echo's header says.
        if (m_session) {
            retireSession(*m_session);
            m_session.reset();
        }
        createSession(buffer);
        return;
    }
    buffer->advance(RpcHeader::kSize); // later headers are not read
    m_session->inspectUdpUpload(buffer, nullptr);
}

// Each early return leaves m_session empty, so the next echo tries again from its own header.
void RpcIcmpProxy::createSession(const BufferPtr& buffer)
{
    std::shared_ptr<RpcDatagramHost> host = m_host.lock();
    const std::optional<RpcHeader> header = readRpcHeader(buffer->data(), buffer->size());
    if (!host || !header) {
        return;
    }
    const uint32_t gameId = header->gameId != 0 ? header->gameId : Singleton<ClientConfigure>::instance()->m_gameId;
    const boost::asio::ip::udp::endpoint destination(boost::asio::ip::address_v4(header->address), header->port);
    // The header was copied out above; the session's first datagram must be the echo alone.
    buffer->advance(RpcHeader::kSize);
    RpcDatagramHost::Transports made = host->createIcmpSessionCallback(buffer, destination, gameId, header->isGame);
    if (!made.output || !made.input) {
        KV_LOG_ERROR_LIMITED(host->failureLines(), "[rpc icmp]: session pair get failed ! game_id:%d",
                             static_cast<int>(header->gameId));
        return;
    }
    auto session = std::make_shared<FlowSession>(m_io, made.input, made.output);
    session->bind();
    // Weak for the same reason as in the UDP flow: the session owned here holds the function.
    std::weak_ptr<RpcIcmpProxy> weak = weak_from_this();
    made.input->setSendFunction([weak](const BufferPtr& reply) {
        if (auto self = weak.lock()) {
            self->sendToComponent(reply);
        }
    });
    m_session = session;
    session->inspectUdpUpload(buffer, nullptr);
}

// Unlike the UDP flow, a reply does not move the deadline and a failed send leaves the session
// running.
void RpcIcmpProxy::sendToComponent(const BufferPtr& buffer)
{
    if (!m_socket) {
        KV_LOG_ERROR("rpc icmp socket is nullptr");
        return;
    }
    sendDatagramTo(*m_socket, m_sender, buffer, "icmp");
}

bool RpcIcmpProxy::checkTimeout(uint64_t now)
{
    // A flow without a session, because creation failed or an earlier pass retired it, is reported
    // as finished without waiting for the deadline.
    if (!m_session) {
        return true;
    }
    if (m_session->isExpired(now)) {
        if (m_session->isClosed()) {
            retireSession(*m_session);
            m_session.reset();
        } else {
            // Cancelled now; the session stays until a later pass, or the next echo, finds it
            // closed and retires it.
            m_session->cancel();
        }
    }
    return m_deadline < now;
}

void RpcIcmpProxy::release()
{
    if (m_session) {
        m_session->release();
        // Dropped after its release, so a second call finds nothing to do.
        m_session.reset();
    }
}

} // namespace kvproxy
