// The multiplexed UDP tunnel's service: its thread and loop, the synchronous query, the receive
// loop of the pooled connections, the maintenance tick, the pools' bookkeeping and the clients.
#include "udptunnel/UdpTunnel.h"

#include <chrono>
#include <future>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include "client/BufferManager.h"
#include "common/AsioTimer.h"
#include "common/FarloLog.h"
#include "session/WholeDatagram.h"
#include "udptunnel/UdpTunnelClient.h"
#include "udptunnel/UdpTunnelConnection.h"

namespace kvproxy {

namespace {

// Guards the creation of the single instance. That pointer is not reset here, so a tunnel that was
// shut down is the same object that init starts again.
std::recursive_mutex g_instanceMutex;
std::shared_ptr<UdpTunnel> g_instance;
std::mutex g_usersMutex;
int g_users = 0;

// How long the engine thread waits for the tunnel thread's answer.
constexpr auto kInvokeWait = std::chrono::seconds(2);

} // namespace

std::shared_ptr<UdpTunnel> UdpTunnel::instance()
{
    std::lock_guard<std::recursive_mutex> lock(g_instanceMutex);
    if (!g_instance) {
        g_instance = std::make_shared<UdpTunnel>();
    }
    return g_instance;
}

void UdpTunnel::addUser()
{
    std::lock_guard<std::mutex> lock(g_usersMutex);
    ++g_users;
}

void UdpTunnel::releaseUser()
{
    {
        std::lock_guard<std::mutex> lock(g_usersMutex);
        // Two users: the first release leaves 1 and returns, the second reaches 0 and goes on to
        // the tear-down. A release at 0 also goes on, without taking the count below zero. The
        // block frees the lock before shutdown, which may wait for the thread.
        if (g_users > 0 && --g_users > 0) {
            return;
        }
    }
    std::shared_ptr<UdpTunnel> tunnel = instance();
    // Must come before shutdown: its task is queued ahead of the one that stops the loop.
    tunnel->clear();
    tunnel->shutdown();
}

UdpTunnel::~UdpTunnel()
{
    shutdown();
}

// Runs the task inline when called on the tunnel thread and queues it otherwise. Without a loop
// the task is dropped silently, so a caller that waits for a result needs a time limit.
template <typename Task> void UdpTunnel::dispatch(Task&& task)
{
    if (std::shared_ptr<boost::asio::io_context> io = getIoContext()) {
        boost::asio::dispatch(*io, std::forward<Task>(task));
    }
}

bool UdpTunnel::running() const
{
    std::shared_ptr<boost::asio::io_context> io = getIoContext();
    return io && !io->stopped();
}

void UdpTunnel::init()
{
    // The loop pointer is the mark of a started tunnel; shutdown clears it last, after which init
    // may run again.
    if (getIoContext()) {
        KV_LOG_DEBUG("udp tunnel already initialized:%p", static_cast<void*>(this));
        return;
    }
    auto io = std::make_shared<boost::asio::io_context>();
    // Keeps run() from returning while there is nothing to do.
    m_work = std::make_shared<WorkGuard>(io->get_executor());
    // The thread holds a share of the tunnel, so the object cannot go away under the running loop.
    std::shared_ptr<UdpTunnel> self = shared_from_this();
    std::atomic_store(&m_ioContext, io);
    // Has to be false before the thread starts, since a tunnel started again still carries the
    // true left by shutdown.
    m_stop.store(false);
    m_thread = std::make_shared<std::thread>([self, io] {
        while (!self->m_stop.load()) {
            try {
                io->run();
                KV_LOG_INFO("udp tunnel run exit");
            } catch (const std::exception& error) {
                // An exception from a handler leaves run() but does not stop the loop, so the next
                // round calls run() again and the remaining handlers go on.
                KV_LOG_ERROR("UdpTunnel unknow error:%s", error.what());
                continue;
            }
            if (io->stopped()) {
                break;
            }
        }
    });
}

void UdpTunnel::shutdown()
{
    std::shared_ptr<boost::asio::io_context> io = getIoContext();
    if (!io) {
        return;
    }
    m_stop.store(true);
    // Empties m_work, which makes addHopSession refuse new sessions from here on, and hands the
    // guard to the task below.
    std::shared_ptr<WorkGuard> work = std::move(m_work);
    // Stopping from a posted task lets the handlers queued before it run first, and halts the
    // timer on the thread that uses it.
    boost::asio::post(*io, [this, io, work]() mutable {
        if (m_tickTimer) {
            m_tickTimer->halt();
        }
        work.reset();
        io->stop();
    });
    if (m_thread) {
        if (m_thread->joinable() && m_thread->get_id() != std::this_thread::get_id()) {
            m_thread->join();
            // The thread is gone: what the loop still holds is settled here. Connections left
            // open are closed, and the handlers of closed ones (each holding its connection,
            // which holds the loop) run to their end, so no cycle keeps the loop alive. The tick
            // timer holds no share of the loop and goes before it.
            for (const auto& [id, areas] : m_areas) {
                areas->closeAll();
            }
            // A stopped loop runs nothing until it is restarted; poll then runs what is ready and
            // returns without blocking.
            io->restart();
            io->poll();
            m_tickTimer.reset();
        }
        m_thread.reset();
    }
    std::atomic_store(&m_ioContext, std::shared_ptr<boost::asio::io_context>());
}

void UdpTunnel::clear()
{
    if (!running()) {
        return;
    }
    // The whole reset is one task on the tunnel thread, so no other handler sees it half done. The
    // ramps are stopped first, so that none asks for a connection while the pools are being
    // closed.
    dispatch([self = shared_from_this()] {
        if (self->m_tickTimer) {
            self->m_tickTimer->halt();
        }
        for (const auto& [id, session] : self->m_controlSessions) {
            session->stop();
        }
        self->m_controlSessions.clear();
        self->m_defaultConnectId.clear();
        // The next id handed out is 1 again.
        self->m_tunnelIdSeq.store(0);
        // UdpTunnel::freeTunnelId posts its erase from m_clients, so a client that calls it from
        // here leaves this loop's iterators valid.
        for (const auto& [key, client] : self->m_clients) {
            client->freeTunnelId();
        }
        for (const auto& [id, areas] : self->m_areas) {
            areas->closeAll();
        }
        {
            // Only the emptying needs the lock, which the lookups and createConnection also take.
            std::lock_guard<std::recursive_mutex> lock(self->m_mutex);
            self->m_areas.clear();
        }
        self->m_clients.clear();
        {
            std::lock_guard<std::mutex> lock(self->m_keysMutex);
            self->m_keys.clear();
        }
        self->m_tickCount = 0;
        KV_LOG_DEBUG("UdpTunnel::clear");
    });
}

bool UdpTunnel::invokeSync(const std::string& connectId, const std::string& address)
{
    if (!running()) {
        return false;
    }
    // Shared by the caller and the task: a task that runs after the caller has given up still
    // writes to a live promise. On the tunnel thread dispatch runs the query inline, so the wait
    // below cannot block the thread it waits for.
    auto promise = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = promise->get_future();
    dispatch([self = shared_from_this(), promise, connectId, address] {
        // True when at least one ready connection to the address exists, be it under this connect
        // id or, if that id is unknown, under the default one.
        promise->set_value(!self->getConnections(connectId, address).empty());
    });
    // A tunnel that stops before the query has run never answers: the flow then goes without it.
    if (answer.wait_for(kInvokeWait) != std::future_status::ready) {
        return false;
    }
    return answer.get();
}

std::shared_ptr<boost::asio::io_context> UdpTunnel::getIoContext() const
{
    // Read on both threads while the engine thread may start or stop the tunnel.
    return std::atomic_load(&m_ioContext);
}

void UdpTunnel::addHopSession(const std::string& connectId, uint16_t mtu, uint32_t amount,
                              const std::string& defaultConnectId, const PbOptionInfo& option,
                              const std::string& serverAddress, uint32_t serverPort)
{
    std::shared_ptr<boost::asio::io_context> io = getIoContext();
    // Both are needed: the work guard goes as soon as a shutdown begins, the loop pointer only at
    // its end.
    if (!m_work || !io) {
        return;
    }
    // Stored before the task is posted, because createConnection reads it as the target size of
    // each new pool. Pools that already exist keep the amount they were made with.
    m_amount.store(amount);
    boost::asio::post(
        *io, [self = shared_from_this(), connectId, mtu, amount, defaultConnectId, option, serverAddress, serverPort] {
            // The first default id stays until clear() empties it; later calls do not change it.
            if (self->m_defaultConnectId.empty()) {
                self->m_defaultConnectId = defaultConnectId;
            }
            KV_LOG_DEBUG("UdpTunnel::startNegotiation connectID %s", connectId.c_str());
            // Done before the check for a known connect id, so a repeated call still gets a
            // running tick.
            self->restartTick();
            // One negotiation per connect id: a repeated call opens no further connections.
            if (self->m_controlSessions.count(connectId) != 0) {
                return;
            }
            auto session = std::make_shared<TunnelControlSession>(connectId, self->getIoContext());
            self->m_controlSessions[connectId] = session;
            session->createConnection(mtu, static_cast<int32_t>(amount), option, serverAddress, serverPort);
        });
}

void UdpTunnel::restartTick()
{
    if (m_tickTimer) {
        // Only the timer is replaced; the tick count goes on from where it was.
        m_tickTimer->halt();
    }
    std::shared_ptr<boost::asio::io_context> io = getIoContext();
    if (!io) {
        return;
    }
    m_tickTimer = std::make_shared<AsioTimer>(*io);
    armTick();
}

void UdpTunnel::armTick()
{
    if (!m_tickTimer || m_tickTimer->isHalted()) {
        return;
    }
    // 1024 ticks of 1/1024 s are one second.
    m_tickTimer->expires_after(AsioClock::duration(1024));
    // The wait holds neither the service nor its timer: a replaced or halted timer ends the tick.
    std::weak_ptr<AsioTimer> weakTimer = m_tickTimer;
    m_tickTimer->async_wait([weak = weak_from_this(), weakTimer](const boost::system::error_code& error) {
        if (error) {
            KV_LOG_ERROR("timer  error:%u message:%s", static_cast<unsigned>(error.value()), error.message().c_str());
            return;
        }
        auto self = weak.lock();
        auto timer = weakTimer.lock();
        // A handler of the old timer may still be queued after restartTick. Without the comparison
        // it would arm the new timer a second time, and the count would run too fast.
        if (!self || !timer || timer->isHalted() || timer != self->m_tickTimer) {
            return;
        }
        self->onTickTimer();
        // Armed again only after the work, so an exception leaving onTickTimer would end the
        // ticking for good.
        self->armTick();
    });
}

void UdpTunnel::onTickTimer()
{
    // The count goes through 0 to 60, so each job comes once in 61 ticks, about a minute. At tick
    // 60 the counter becomes 61 and is put back to 0. The refill at 29 comes five ticks before the
    // idle removal at 34.
    const int32_t tick = m_tickCount++;
    if (tick == 34) {
        removeIdleConnections();
    } else if (tick == 29) {
        fillConnections();
    }
    if (m_tickCount >= 61) {
        m_tickCount = 0;
    }
}

void UdpTunnel::createConnection(uint16_t mtu, const std::string& connectId, const PbOptionInfo& option,
                                 const std::string& serverAddress, uint32_t serverPort)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A reference into the map: for a new connect id the lookup inserts a null pointer, which the
    // next lines fill in place.
    std::shared_ptr<TunnelAreas>& areas = m_areas[connectId];
    if (!areas) {
        areas = std::make_shared<TunnelAreas>();
    }
    auto found = areas->m_pools.find(serverAddress);
    if (found != areas->m_pools.end()) {
        // An existing pool uses the MTU, options and port it was made with; those of this call are
        // ignored.
        found->second->createConnection();
        return;
    }
    // The pool gets a weak pointer to the tunnel, because the tunnel owns the pool through m_areas
    // and a strong one would close a cycle.
    auto pool = std::make_shared<TunnelConnections>(static_cast<int32_t>(m_amount.load()), mtu, connectId,
                                                    weak_from_this(), option, serverAddress, serverPort);
    pool->createConnection();
    areas->m_pools[serverAddress] = pool;
}

int32_t UdpTunnel::getCreatedCount(const std::string& connectId, const std::string& serverAddress)
{
    // A query: it adds no entry (createConnection makes the connect id's areas) and holds the
    // map's lock, as createConnection and getConnections do.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto areas = m_areas.find(connectId);
    if (areas == m_areas.end() || !areas->second) {
        return 0;
    }
    auto found = areas->second->m_pools.find(serverAddress);
    // This is the number of requests ever made of the pool, including connections not yet open or
    // already removed.
    return found == areas->second->m_pools.end() ? 0 : static_cast<int32_t>(found->second->created());
}

ConnectionList UdpTunnel::getConnections(const std::string& connectId, const std::string& address)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto found = m_areas.find(connectId);
    // The default id steps in only when the connect id has no entry. A known id whose pools have
    // nothing ready gives an empty list, not the default's connections.
    if (found == m_areas.end()) {
        found = m_areas.find(m_defaultConnectId);
    }
    if (found == m_areas.end() || !found->second) {
        return {};
    }
    return found->second->getConnections(address);
}

size_t UdpTunnel::connectionCount(const std::string& connectId, const std::string& address)
{
    if (!running()) {
        return 0;
    }
    auto promise = std::make_shared<std::promise<size_t>>();
    std::future<size_t> answer = promise->get_future();
    dispatch([self = shared_from_this(), promise, connectId, address] {
        size_t count = 0;
        // Looks up this connect id only, without the fallback to the default id that
        // getConnections has.
        auto found = self->m_areas.find(connectId);
        if (found != self->m_areas.end()) {
            auto pool = found->second->m_pools.find(address);
            if (pool != found->second->m_pools.end()) {
                count = pool->second->readyCount();
            }
        }
        promise->set_value(count);
    });
    // Zero stands for a missing pool, a pool with nothing ready and a tunnel that did not answer
    // in time; the caller cannot tell them apart.
    return answer.wait_for(kInvokeWait) == std::future_status::ready ? answer.get() : 0;
}

std::vector<std::shared_ptr<UdpTunnelConnection>> UdpTunnel::pooledConnections(const std::string& connectId,
                                                                               const std::string& address)
{
    using Connections = std::vector<std::shared_ptr<UdpTunnelConnection>>;
    if (!running()) {
        return {};
    }
    auto promise = std::make_shared<std::promise<Connections>>();
    std::future<Connections> answer = promise->get_future();
    dispatch([self = shared_from_this(), promise, connectId, address] {
        Connections connections;
        auto found = self->m_areas.find(connectId);
        if (found != self->m_areas.end()) {
            auto pool = found->second->m_pools.find(address);
            if (pool != found->second->m_pools.end()) {
                // Copies the pool's whole vector, whatever the state of its connections. The
                // caller walks its own snapshot while the tunnel thread changes the pool, and its
                // pointers keep removed connections alive.
                connections = pool->second->connections();
            }
        }
        promise->set_value(std::move(connections));
    });
    return answer.wait_for(kInvokeWait) == std::future_status::ready ? answer.get() : Connections();
}

void UdpTunnel::fillConnections()
{
    // An exception skips the remaining connect ids for this round but must not get out, or
    // onTickTimer would not return to armTick. Failures to open a socket do not arrive here, as
    // they happen in posted tasks.
    try {
        for (const auto& [id, areas] : m_areas) {
            areas->fillConnections();
        }
    } catch (const std::exception&) {
    }
}

void UdpTunnel::removeIdleConnections()
{
    // Caught for the same reason as in fillConnections: the tick has to survive a failing removal.
    try {
        for (const auto& [id, areas] : m_areas) {
            areas->removeIdleConnections();
        }
    } catch (const std::exception&) {
    }
}

void UdpTunnel::removeConnection(const std::string& connectId, const std::string& serverAddress, uint32_t connectionId)
{
    dispatch([self = shared_from_this(), connectId, serverAddress, connectionId] {
        // Brings the refill forward: the following ticks see 25, 26, 27, 28 and 29, so the pool is
        // filled up within about five seconds and not up to a minute later. This happens even if
        // the connection is not found.
        self->m_tickCount = 25;
        auto found = self->m_areas.find(connectId);
        if (found == self->m_areas.end()) {
            return;
        }
        auto pool = found->second->m_pools.find(serverAddress);
        if (pool == found->second->m_pools.end()) {
            return;
        }
        pool->second->removeConnection(connectionId);
    });
}

void UdpTunnel::startReceive(const std::shared_ptr<UdpTunnelConnection>& connection)
{
    if (!connection) {
        return;
    }
    // Without a socket no receive is started, which ends the connection's receive loop.
    std::shared_ptr<UdpTunnelConnection::Socket> socket = connection->getSocket();
    if (!socket) {
        return;
    }
    // Each datagram whole, whatever its size: a cut one would be passed on as if whole.
    asyncReceiveWhole(
        socket, BufferPtr(),
        [self = shared_from_this(), connection](const boost::system::error_code& error, const BufferPtr& buffer) {
            // Each receive delivers one datagram, and onReceive starts the next. The handler holds
            // the tunnel and the connection, so both live as long as a receive is pending.
            self->onReceive(buffer, connection, error, buffer->size());
        });
}

void UdpTunnel::onReceive(const BufferPtr& buffer, const std::shared_ptr<UdpTunnelConnection>& connection,
                          const boost::system::error_code& error, size_t bytes)
{
    connection->onActivity();
    if (error == boost::asio::error::operation_aborted) {
        return; // closed
    }
    buffer->setSize(bytes);
    // Only a false answer from the connection, or the abort above, ends the loop. An empty
    // datagram, or another error that brought no bytes, skips the processing and receives again.
    if (bytes != 0 && !connection->readMessageCallBack(buffer)) {
        return;
    }
    startReceive(connection);
}

std::string UdpTunnel::clientKey(const std::string& connectId, const std::string& address, uint16_t tunnelId)
{
    // Connect id "c1", address "s1" and tunnel id 7 give "c1:s1:7", so the same number may be in
    // use under another connect id or server.
    return connectId + ":" + address + ":" + std::to_string(tunnelId);
}

uint16_t UdpTunnel::allocateTunnelId(const std::string& connectId, const std::string& serverAddress,
                                     const std::shared_ptr<UdpTunnelClient>& client)
{
    // Bounded: when every id of the key space is taken, the last one tried is shared.
    for (uint32_t tries = 0;; ++tries) {
        // The 16-bit id wraps from 65535 to 0, which is skipped, so the next one is 1.
        uint16_t id = ++m_tunnelIdSeq;
        if (id == 0) {
            id = ++m_tunnelIdSeq;
        }
        const std::string key = clientKey(connectId, serverAddress, id);
        {
            std::lock_guard<std::mutex> lock(m_keysMutex);
            // The test and the insert share one lock, so two threads cannot both find the same key
            // free. After 65535 taken ids the limit lets the next one through, and the insert then
            // changes nothing.
            if (m_keys.count(key) != 0 && tries < 0xFFFF) {
                continue;
            }
            m_keys.insert(key);
        }
        if (std::shared_ptr<boost::asio::io_context> io = getIoContext()) {
            // The id is reserved at once, but the client is entered only when this task runs;
            // until then getClientViaSessionID does not find it. Without a loop the id is still
            // returned, with no client entered.
            boost::asio::post(*io, [self = shared_from_this(), key, client] {
                self->m_clients[key] = client;
                KV_LOG_DEBUG("(UdpTunnel::addUdpTunnelClient) :   %s", key.c_str());
            });
        }
        return id;
    }
}

void UdpTunnel::freeTunnelId(const std::string& connectId, const std::string& serverAddress, uint16_t tunnelId)
{
    const std::string key = clientKey(connectId, serverAddress, tunnelId);
    {
        std::lock_guard<std::mutex> lock(m_keysMutex);
        // The number can be handed out again from here on, while the client's entry goes later on
        // the tunnel thread.
        m_keys.erase(key);
    }
    std::shared_ptr<boost::asio::io_context> io = getIoContext();
    if (!io || io->stopped()) {
        return;
    }
    boost::asio::post(*io, [self = shared_from_this(), key] {
        if (self->m_clients.erase(key) != 0) {
            KV_LOG_DEBUG("(UdpTunnel::removeClient) : %s ", key.c_str());
        }
    });
}

std::shared_ptr<UdpTunnelClient> UdpTunnel::getClientViaSessionID(const std::string& connectId,
                                                                  const std::string& address, uint16_t tunnelId)
{
    const std::string key = clientKey(connectId, address, tunnelId);
    // Read without a lock, so call this on the tunnel thread, where the posted tasks change the
    // map.
    auto found = m_clients.find(key);
    if (found == m_clients.end()) {
        KV_LOG_DEBUG("(UdpTunnel::getClientViaSessionID) : id %s not found", key.c_str());
        return nullptr;
    }
    return found->second;
}

bool UdpTunnel::sendMsg(const std::shared_ptr<UdpTunnelClient>& client, const std::string& connectId,
                        const std::string& serverAddress, uint16_t tunnelId, const BufferPtr& packet)
{
    std::shared_ptr<boost::asio::io_context> io = getIoContext();
    if (!io || io->stopped()) {
        return false;
    }
    // The task keeps the packet and the client alive until it has run.
    boost::asio::post(*io, [self = shared_from_this(), client, connectId, serverAddress, packet] {
        try {
            const ConnectionList candidates = self->getConnections(connectId, serverAddress);
            size_t sent = 0;
            for (const auto& connection : candidates) {
                // The packet goes out on each listed connection to this server, not just the
                // first. The list has at most one per pool.
                if (connection->remoteAddress() == serverAddress) {
                    connection->sendMsg(packet);
                    ++sent;
                }
            }
            if (sent == 0) {
                // The packet is dropped here and only the log tells of it.
                KV_LOG_ERROR("UdpTunnel::sendMsg has not avaliable tunnel");
            }
        } catch (const std::runtime_error& error) {
            KV_LOG_ERROR("UdpTunnel::sendMsg error: %s", error.what());
        }
    });
    // True means queued, not sent: the caller does not learn whether a connection was found or the
    // sending failed.
    return true;
}

} // namespace kvproxy
