// The hook listeners and their flows.
#include "redirect/HookManager.h"

#include <arpa/inet.h>

#include <exception>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "client/EndPointAdapter.h"
#include "client/IntermediaryBase.h"
#include "common/AsioTimer.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "divert/packetFilter.h"
#include "dns/dnsParser.h"
#include "nfs/NfsSession.h"
#include "redirect/HookTcp.h"
#include "rpc/TunnelQuestion.h"
#include "session/SessionClock.h"

namespace kvproxy {

namespace {

// Learns from a connection's first bytes which host it wants and joins it to an output from the
// intermediary. initial opens the listeners and starts the tick. onConnection enters a connection
// in m_pending, and createTcpSessionCallback then decides it at once or asks a DNS question whose
// end reaches onDnsAnswer. The routes that find a destination meet in createHookTcpSession, which
// takes the connection out of m_pending and stores its session in m_sessions. tick works through
// both tables, and deinitial shuts everything down.
constexpr uint8_t kProtocolTcp = 6;
// The port of the default destination.
constexpr uint16_t kDefaultDestinationPort = 443;

} // namespace

// Members are initialised in the order of their declaration, so m_ioContext already holds the
// pointer when the packet filter and the timer use it. The parameter io is empty by then.
HookManager::HookManager(std::shared_ptr<boost::asio::io_context> io, uint32_t gameId,
                         std::array<Listener, 3> listeners)
    : m_ioContext(std::move(io)), m_gameId(gameId), m_listeners(listeners),
      m_packetFilter(std::make_shared<PacketFilter>(m_ioContext, gameId)),
      m_tickTimer(std::make_shared<AsioTimer>(*m_ioContext))
{
}

// Halts the timer and the acceptors itself, so a manager destroyed without deinitial still stops
// them. Their callbacks hold the manager only weakly and cannot keep it alive.
HookManager::~HookManager()
{
    if (m_tickTimer) {
        m_tickTimer->halt();
    }
    for (auto& acceptor : m_acceptors) {
        if (acceptor) {
            acceptor->stop();
        }
    }
}

uint16_t HookManager::listenerPort(size_t index) const
{
    const auto& acceptor = m_acceptors.at(index);
    return acceptor ? acceptor->port() : 0;
}

void HookManager::initial()
{
    for (size_t index = 0; index < m_listeners.size(); ++index) {
        try {
            openListener(index);
        } catch (const boost::system::system_error& error) {
            const bool ipv6 = boost::asio::ip::make_address(m_listeners[index].address).is_v6();
            if (!ipv6) {
                throw; // the engine stops: the mode cannot take its connections
            }
            // A machine without IPv6 still takes the hooked connections of the other listeners.
            KV_LOG_ERROR("start hook ipv6 accept failed, error code:%d, error msg:%s", error.code().value(),
                         error.what());
        }
    }
    // The timer's callback must not own the manager, which owns the timer. weak_from_this gives an
    // empty pointer until a shared pointer owns the object, so this cannot be done in the
    // constructor.
    std::weak_ptr<HookManager> weak = weak_from_this();
    m_tickTimer->async_wait_times(AsioClock::duration(kTickTicks), [weak] {
        if (auto self = weak.lock()) {
            self->tick();
        }
    });
    // Reached only when the IPv4 listeners are open, because a failure of one of them has already
    // thrown.
    if (m_intermediary) {
        BufferPtr none;
        m_intermediary->onTunMessage(kHookInputReady, none, m_gameId);
    }
}

void HookManager::openListener(size_t index)
{
    const Listener& listener = m_listeners[index];
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address(listener.address), listener.port);
    const std::string name = std::string("hook ") + listener.name;
    auto acceptor = std::make_shared<TrustedAcceptor>(*m_ioContext, name);
    acceptor->listen(endpoint, kListenBacklog, true);
    acceptor->socket().non_blocking(true);
    // Stored only after listen has succeeded, so a listener that failed leaves an empty slot with
    // port 0 and nothing to stop. The log line below reads the port through this slot.
    m_acceptors[index] = acceptor;
    KV_LOG_INFO(listener.startLine, listener.address, listenerPort(index));
    std::weak_ptr<HookManager> weak = weak_from_this();
    acceptor->start(m_peerCheck, [weak, index](const std::shared_ptr<boost::asio::ip::tcp::socket>& socket,
                                               const boost::asio::ip::tcp::endpoint& /*peer*/) {
        if (auto self = weak.lock()) {
            self->onConnection(index, socket);
        }
    });
}

void HookManager::onConnection(size_t index, const std::shared_ptr<boost::asio::ip::tcp::socket>& socket)
{
    KV_LOG_INFO("%s", m_listeners[index].acceptLine);
    try {
        auto connection = std::make_shared<HookTcp>();
        std::weak_ptr<HookManager> weak = weak_from_this();
        // Entered before sniffing starts, so the entry is there whenever the callback comes. A
        // connection taken at clock 100 gets the deadline 115; tick compares with a strict
        // less-than, so it expires at 116.
        m_pending[connection.get()] = Pending{connection, sessionClock() + kPendingSeconds};
        connection->startSniffing(socket, [weak, index](const std::string& host, const std::string& /*protocol*/,
                                                        std::shared_ptr<RpcTcp> transport) {
            if (auto self = weak.lock()) {
                self->createTcpSessionCallback(index, host, transport);
            } else {
                transport->close();
            }
        });
    } catch (const std::exception& failure) {
        KV_LOG_INFO("create hook tcp session failed, message:%s", failure.what());
        boost::system::error_code ignored;
        socket->close(ignored);
    }
}

void HookManager::createTcpSessionCallback(size_t listener, const std::string& host,
                                           const std::shared_ptr<RpcTcp>& transport)
{
    KV_LOG_INFO("create tcp session callback, the host may be %s.", host.c_str());
    // Where a connection goes when its host is not known or cannot be placed (none unless
    // configured: such a connection is closed).
    const uint32_t fallback = Singleton<ClientConfigure>::instance()->defaultConfig().m_hookDefaultDestination;
    // Three cases follow. No host means the default destination or a close, a dotted IPv4 address
    // is routed at once, and any other text is treated as a name that needs a DNS question first.
    if (host.empty()) {
        if (fallback == 0) {
            // Nothing names where the connection was going: there is nowhere to carry it.
            KV_LOG_ERROR("hook tcp connection names no host, closed");
            dropPending(transport.get());
            transport->close();
            return;
        }
        // No question to ask: carried at once.
        auto flow = std::make_shared<EndPointAdapter>(fallback, kDefaultDestinationPort, kProtocolTcp, "tunnel", 0, 0);
        flow->setGameId(m_gameId);
        createHookTcpSession(flow, transport);
        return;
    }
    // Where the client meant to go: the port its Host named, else the listener's standard one.
    const uint16_t port = transport->hostPort() != 0 ? transport->hostPort() : m_listeners[listener].destinationPort;
    // The answer re-targets it; without one it stays with the default destination.
    auto flow = std::make_shared<EndPointAdapter>(fallback, port, kProtocolTcp, "tunnel", 0, 0);
    flow->m_isGame = 1;
    flow->setGameId(m_gameId);
    in_addr literal{};
    if (inet_pton(AF_INET, host.c_str(), &literal) == 1) {
        flow->setIpv4HostOrder(ntohl(literal.s_addr));
        EndPoint source = std::make_shared<EndPointAdapter>(0, 0, kProtocolTcp, "tunnel", 0, 0);
        m_packetFilter->routeCallBack(source, flow);
        createHookTcpSession(flow, transport);
        return;
    }
    bool usedDefault = false;
    const std::string action = m_packetFilter->lookUpDomainAction(host, true, usedDefault);
    std::weak_ptr<HookManager> weak = weak_from_this();
    // The wait is stored in m_pending, which the manager owns, so its callback holds the manager
    // weakly; a strong pointer would close an ownership cycle. flow and transport are held
    // strongly and live as long as the question is open.
    auto wait = std::make_shared<QuestionWait>(host, [weak, flow, transport](const BufferPtr& answer) {
        if (auto self = weak.lock()) {
            self->onDnsAnswer(flow, transport, answer);
        }
    });
    // The question names no program, as the hooked flows do, and its session makes outputs as
    // theirs do: both run the data-traffic trigger of the same game.
    const AskedQuestion question = askThroughTunnel(m_ioContext, m_intermediary.get(),
                                                    TunnelQuestion{host, action, m_gameId, 1, "", outputMaker()},
                                                    [wait](const BufferPtr& answer) { wait->answer(answer); });
    if (question.unaskable) {
        // No answer can come for it: decided at once, as after an answer that is no DNS.
        onDnsAnswer(flow, transport, BufferPtr());
        return;
    }
    // Unlike a question that cannot be asked, one that gets no session closes the connection even
    // when a default destination is configured.
    if (!question.session) {
        dropPending(transport.get());
        transport->close();
        return;
    }
    // The question's session shares the table with the hooked flows, so tick sweeps it and
    // deinitial releases it like theirs.
    storeSessionByHandle(m_sessions, m_nextUnhandledKey, question.session->getOutputHandle(), question.session);
    // An answer that does not come in time, or a question whose tunnel fails, decides the
    // connection the same way.
    m_questionWaits.watch(wait, question.session);
    // The entry can be gone already if the question was decided while it was being asked; then
    // there is nothing left to attach the wait to.
    if (auto pending = m_pending.find(transport.get()); pending != m_pending.end()) {
        pending->second.question = wait;
    }
}

void HookManager::onDnsAnswer(const EndPoint& flow, const std::shared_ptr<RpcTcp>& transport, const BufferPtr& answer)
{
    if (answer) {
        KV_LOG_INFO("The request resolved by tunnel of domain:%s has been returned, length is %d.",
                    transport->host().c_str(), static_cast<int>(answer->size()));
    }
    // The client may have hung up while the question was open, so there is no connection left to
    // join.
    if (transport->isClosed()) {
        dropPending(transport.get());
        return;
    }
    if (answer && DnsParser().isValidPacket(answer->data(), static_cast<uint32_t>(answer->size()))) {
        const std::string oldAddress = flow->addressText();
        const std::string oldType = flow->divertType();
        // flow is a const reference, so the filter is given a second pointer to the same endpoint.
        // What it changes in that endpoint shows in flow, but pointing record at another endpoint
        // would not.
        EndPoint record = flow;
        m_packetFilter->filterDns(answer->data(), static_cast<uint32_t>(answer->size()), record);
        KV_LOG_INFO("This is DNS re-analyzed, original ip:%s type:%s will be converted into new ip:%s, type:%s",
                    oldAddress.c_str(), oldType.c_str(), flow->addressText().c_str(), flow->divertType().c_str());
    } else if (answer) {
        KV_LOG_ERROR("The response is not dns.");
    }
    // Without an address (no answer came, or none can) the connection goes to the default
    // destination, or, with none configured, is closed.
    if (flow->ipv4HostOrder() == 0) {
        KV_LOG_ERROR("hook tcp host %s has no address, closed", transport->host().c_str());
        dropPending(transport.get());
        transport->close();
        return;
    }
    createHookTcpSession(flow, transport);
}

void HookManager::createHookTcpSession(const EndPoint& flow, const std::shared_ptr<RpcTcp>& transport)
{
    KV_LOG_DEBUG("create hoo tcp session:%s, type:%s, port:%d", flow->addressPortText().c_str(),
                 flow->divertType().c_str(), transport->peer() ? transport->peer()->port() : 0);
    // Must happen before the connection is joined to a session: an entry left in m_pending would
    // make tick close the live connection once its deadline had passed.
    dropPending(transport.get());
    if (flow->divertType() == "block") {
        transport->close();
        return;
    }
    // Works on a copy, so whatever the intermediary does to remote leaves flow as the filter
    // decided it.
    EndPointAdapter remote(*flow);
    EndPointAdapter local(0, 0, kProtocolTcp, "tunnel", 0, 0);
    std::shared_ptr<OutputTransportBase> output =
        m_intermediary ? m_intermediary->onDataMessage(remote, local, m_gameId) : nullptr;
    if (!output) {
        KV_LOG_ERROR("[hook tcp]: transporter get or seesion get failed !");
        transport->close();
        return;
    }
    transport->setDivertType(flow->divertType());
    auto session =
        std::make_shared<NfsSession>(m_ioContext, transport, output, std::make_shared<EndPointAdapter>(local));
    // The session is bound, given its output maker and stored before startRead at the end, so the
    // first bytes find a complete session waiting for them.
    session->bind();
    session->setCreateOutputCallback(outputMaker());
    storeSessionByHandle(m_sessions, m_nextUnhandledKey, output->nativeHandle(), session);
    transport->startRead(); // the kept first bytes go first
}

FlowSession::CreateOutput HookManager::outputMaker()
{
    // Sessions in m_sessions keep this callback, so a strong pointer to the manager would keep
    // both alive. Once the manager is gone, or for a null remote, the caller gets no output.
    return [weak = weak_from_this()](const EndPoint& remote) -> std::shared_ptr<OutputTransportBase> {
        auto self = weak.lock();
        return self && remote ? self->createOutput(remote) : nullptr;
    };
}

std::shared_ptr<OutputTransportBase> HookManager::createOutput(const EndPoint& remote)
{
    if (!m_intermediary) {
        return nullptr;
    }
    // Written into the caller's own endpoint before the copy is made, so that both carry the game
    // id.
    remote->setGameId(m_gameId);
    EndPointAdapter destination(*remote);
    EndPointAdapter source(0, 0, remote->transportProtocol(), remote->divertType(), 0, 0);
    return m_intermediary->onDataMessage(destination, source, m_gameId);
}

void HookManager::dropPending(const RpcTcp* transport)
{
    // Erasing may drop the table's last hold on the connection, so callers that go on using it
    // need a shared pointer of their own. A key that is not in the table is ignored.
    m_pending.erase(transport);
}

bool HookManager::setDivertFilter(const std::string& divertText)
{
    m_packetFilter->setDivertConfig(divertText, false);
    return true;
}

void HookManager::setDivertOption(const std::string& operationsText)
{
    m_packetFilter->setDivertOption(operationsText);
}

void HookManager::tick()
{
    // The clock moves first, so the sweep, the question waits and the deadlines below are all
    // judged by the same new time.
    advanceSessionClock();
    const uint64_t now = sessionClock();
    for (auto& released : m_sweep.run(m_sessions, now)) {
        KV_LOG_DEBUG("release hook tcp session id:%u", released.first);
        released.second->printStat();
        released.second->close();
    }
    // Comes before the walk over m_pending: a wait that ends here can reach onDnsAnswer, which
    // drops its entry, and the loop then does not meet that connection again.
    m_questionWaits.check(now);
    // A connection whose host could not be placed in time goes; one still waiting for its
    // question's answer goes on without it.
    std::vector<Pending> expired;
    // Expired entries are moved out first and acted on afterwards. Ending a question can lead to
    // dropPending, which erases from this same map and could invalidate the iterator in use. The
    // vector also keeps the connections alive after the erase.
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->second.connection->isClosed() || it->second.deadline < now) {
            expired.push_back(std::move(it->second));
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    for (Pending& pending : expired) {
        // Only a connection whose question is still open gets a second chance, at the default
        // destination; one that is still being sniffed is closed.
        if (pending.question && !pending.question->ended() && !pending.connection->isClosed()) {
            pending.question->endUnanswered("the connection's time is up");
        } else {
            pending.connection->close();
        }
    }
}

void HookManager::deinitial()
{
    // Dropped first, so that a session or connection still active during the shutdown gets no new
    // output: createOutput and createHookTcpSession both check this pointer.
    m_intermediary.reset();
    for (auto& [id, session] : m_sessions) {
        session->release();
    }
    for (auto& acceptor : m_acceptors) {
        if (acceptor) {
            acceptor->stop();
        }
    }
    // The waits go before the pending connections are closed, so the questions are no longer
    // watched when their connections end.
    m_questionWaits.clear();
    for (auto& [key, pending] : m_pending) {
        pending.connection->close();
    }
    m_pending.clear();
    if (m_tickTimer) {
        m_tickTimer->halt();
    }
}

} // namespace kvproxy
