/*
 * Opens, picks and trims the pooled connections of the UDP tunnel. A negotiation session asks the
 * UdpTunnel service for connections, and the service passes each request to the pool of that
 * connect id and server. The pool counts a request at once but opens the socket in a task posted
 * to the tunnel's loop, so its counter runs ahead of its vector. An opened connection goes back to
 * the service for receiving and then sends the control packet.
 */
#include "udptunnel/TunnelPools.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>

#include "common/AsioTimer.h"
#include "common/FarloLog.h"
#include "udptunnel/UdpTunnel.h"
#include "udptunnel/UdpTunnelConnection.h"
#include "udptunnel/udpTunnelUtils.h"

namespace kvproxy {

TunnelControlSession::~TunnelControlSession()
{
    stop();
}

void TunnelControlSession::stop()
{
    // Dropping the timer also clears the mark that createConnection tests, so a stopped session
    // could start a ramp again.
    if (m_rampTimer) {
        m_rampTimer->halt();
        m_rampTimer.reset();
    }
}

void TunnelControlSession::createConnection(uint16_t mtu, int32_t amount, const PbOptionInfo& option,
                                            const std::string& serverAddress, uint32_t serverPort)
{
    // A set timer means that the ramp was already started; a second call must not replace it.
    if (m_rampTimer) {
        return;
    }
    m_amount = amount;
    std::shared_ptr<UdpTunnel> tunnel = UdpTunnel::instance();
    if (option.getField26() || option.getField27()) {
        for (int32_t i = 0; i < amount; ++i) {
            tunnel->createConnection(mtu, m_connectId, option, serverAddress, serverPort);
            ++m_created;
        }
        return;
    }
    // The pool raises its count inside createConnection, before any socket is open, so this loop
    // ends without waiting for the network. Counts 0, 1 and 2 pass, which makes three connections
    // even when the amount is smaller; a pool that already counts 2 gets just one more.
    while (tunnel->getCreatedCount(m_connectId, serverAddress) <= 2) {
        tunnel->createConnection(mtu, m_connectId, option, serverAddress, serverPort);
        ++m_created;
        KV_LOG_DEBUG("createConnection %s count %d amount %d", serverAddress.c_str(), static_cast<int>(m_created),
                     static_cast<int>(m_amount));
    }
    m_rampTimer = std::make_shared<AsioTimer>(*m_ioContext);
    // The timer stores this handler, so strong references to the session or the timer would form a
    // cycle and keep both alive.
    std::weak_ptr<TunnelControlSession> weak = weak_from_this();
    std::weak_ptr<AsioTimer> weakTimer = m_rampTimer;
    m_rampTimer->async_wait_times(
        AsioClock::duration(kRampTicks), [weak, weakTimer, mtu, option, serverAddress, serverPort] {
            auto self = weak.lock();
            auto timer = weakTimer.lock();
            if (!self || !timer) {
                return;
            }
            // With an amount of 5 and 3 opened at the start, two periods bring the count to 5 and
            // the third halts the timer.
            if (self->m_created < self->m_amount) {
                UdpTunnel::instance()->createConnection(mtu, self->m_connectId, option, serverAddress, serverPort);
                KV_LOG_DEBUG("createConnection %s count %d amount %d", serverAddress.c_str(),
                             static_cast<int>(self->m_created), static_cast<int>(self->m_amount));
                ++self->m_created;
            } else {
                timer->halt();
            }
        });
}

TunnelConnections::TunnelConnections(int32_t amount, uint16_t mtu, std::string connectId,
                                     std::weak_ptr<UdpTunnel> tunnel, const PbOptionInfo& options,
                                     std::string serverAddress, uint32_t serverPort)
    : m_options(options), m_serverAddress(std::move(serverAddress)), m_serverPort(serverPort),
      m_connectId(std::move(connectId)), m_tunnel(std::move(tunnel)), m_mtu(mtu), m_amount(amount)
{
}

void TunnelConnections::createConnection()
{
    std::shared_ptr<UdpTunnel> tunnel = m_tunnel.lock();
    if (!tunnel) {
        return;
    }
    std::shared_ptr<boost::asio::io_context> io = tunnel->getIoContext();
    // Counts requests, not open connections, and is not lowered when one is removed. The opening
    // loop of TunnelControlSession relies on it rising before the posted task runs.
    ++m_created;
    KV_LOG_DEBUG("TunnelConnections::createConnection created %d ", static_cast<int>(m_created));
    if (!io) {
        return;
    }
    // The task holds the pool and the tunnel, so both outlive the wait in the queue.
    boost::asio::post(*io, [self = shared_from_this(), tunnel, io] { self->openConnection(io); });
}

void TunnelConnections::openConnection(const std::shared_ptr<boost::asio::io_context>& io)
{
    using boost::asio::ip::udp;
    auto socket = std::make_shared<udp::socket>(*io);
    // make_address takes only a numeric address and throws on a host name; connect throws on
    // failure too. Either exception leaves the posted task and is logged by the tunnel thread's
    // run loop, and nothing is added to the pool.
    const udp::endpoint server(boost::asio::ip::make_address(m_serverAddress), static_cast<uint16_t>(m_serverPort));
    socket->connect(server);
    if (!m_options.getField22()) {
        return; // a record that does not ask for the tunnel opens nothing
    }
    auto connection = std::make_shared<UdpTunnelConnection>();
    connection->open(m_mtu, m_connectId, m_options, m_serverAddress, m_serverPort, socket, io);
    m_connections.push_back(connection);
    UdpTunnel::instance()->startReceive(connection);
    m_controlPacket = udpTunnelUtils::buildControlPacket(m_options.serialize());
    connection->sendRawUdpMsg(m_controlPacket);
}

size_t TunnelConnections::readyCount() const
{
    size_t ready = 0;
    for (const auto& connection : m_connections) {
        ready += connection->state() == UdpTunnelConnection::kReady ? 1 : 0;
    }
    return ready;
}

std::shared_ptr<UdpTunnelConnection> TunnelConnections::getBestConnection(const std::string& address) const
{
    std::shared_ptr<UdpTunnelConnection> best;
    for (const auto& connection : m_connections) {
        if (connection->state() != UdpTunnelConnection::kReady || connection->remoteAddress() != address) {
            continue;
        }
        if (!best) {
            // The first match is taken without a look at its last receive. With round trips of 50,
            // 49 and 40 ms the 49 is passed over, as it gains only 1 ms, and the 40 wins if heard
            // from lately. The margin keeps the choice from flapping between near equals.
            best = connection;
        } else if (connection->sinceLastReceive() <= 10000 && connection->rtt() < best->rtt() &&
                   best->rtt() - connection->rtt() > 2.0) {
            best = connection;
        }
    }
    return best;
}

void TunnelConnections::fillConnections()
{
    const size_t ready = readyCount();
    // Connections that are still opening count as absent: an amount of 5 with 3 ready requests two
    // more. The signed index makes a pool at or over its amount a no-op.
    for (int64_t i = static_cast<int64_t>(ready); i < m_amount; ++i) {
        createConnection();
    }
}

void TunnelConnections::removeIdleConnections()
{
    size_t i = 0;
    while (i < m_connections.size()) {
        // A copy, not a reference: it keeps the connection alive while its removal erases the
        // vector's own pointer.
        const auto connection = m_connections[i];
        if (connection->isIdle()) {
            // The give-up removes it from the vector at once: the same position is looked at again.
            connection->suicide();
            // Still in place means that it was not removed, so step over it or the loop would
            // never end.
            if (i < m_connections.size() && m_connections[i] == connection) {
                ++i;
            }
        } else {
            ++i;
        }
    }
}

bool TunnelConnections::removeConnection(uint32_t connectionId)
{
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if ((*it)->getConnectionId() == connectionId) {
            (*it)->close();
            // The erase invalidates the iterator, hence the return straight after it.
            m_connections.erase(it);
            return true;
        }
    }
    return false;
}

void TunnelConnections::closeAll()
{
    // The closed connections stay in the vector; the caller drops the pools.
    for (const auto& connection : m_connections) {
        connection->close();
    }
}

ConnectionList TunnelAreas::getConnections(const std::string& address) const
{
    ConnectionList list;
    for (const auto& [server, pool] : m_pools) {
        // Each pool gives at most one connection, and a pool with no ready connection to this
        // address gives none.
        if (auto best = pool->getBestConnection(address)) {
            list.push_back(best);
        }
    }
    return list;
}

void TunnelAreas::fillConnections()
{
    for (const auto& [server, pool] : m_pools) {
        pool->fillConnections();
    }
}

void TunnelAreas::removeIdleConnections()
{
    for (const auto& [server, pool] : m_pools) {
        pool->removeIdleConnections();
    }
}

void TunnelAreas::closeAll()
{
    for (const auto& [server, pool] : m_pools) {
        pool->closeAll();
    }
}

} // namespace kvproxy
