// The process-wide multiplexed UDP tunnel: a second event loop on a thread of its own (the tunnel
// thread) on which live the pooled relay connections, their pools and negotiation records, and the
// table of multiplexed clients. Work reaches the tunnel thread only as posted (or dispatched)
// tasks. The engine thread waits for it in two places only: invokeSync (bounded) and shutdown
// (joins the thread). Payloads for a client reach its receive callback on the tunnel thread; the
// multi-link link posts them on to the engine thread.
//
// Hop sessions that register count as its users (addUser, releaseUser): the last one to let go
// clears and shuts it down, so a session that stops does not take the tunnel from the others.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "common/BufferAllocatedType.h"
#include "common/PbOptionInfo.h"
#include "udptunnel/TunnelPools.h"

namespace kvproxy {

class AsioTimer;
class UdpTunnelClient;
class UdpTunnelConnection;

class UdpTunnel : public std::enable_shared_from_this<UdpTunnel> {
public:
    // The one tunnel, made on first use; never destroyed while the process runs.
    static std::shared_ptr<UdpTunnel> instance();
    // Counts the hop sessions that registered; the release of the last one clears the tunnel and
    // stops its thread.
    static void addUser();
    static void releaseUser();

    UdpTunnel() = default;
    ~UdpTunnel();

    // Starts the tunnel thread once (a second call only logs).
    void init();
    // Stops the thread and waits for it; never called on the tunnel thread.
    void shutdown();
    // Forgets every pool, negotiation record and client.
    void clear();
    // Whether a ready pooled connection to the address exists for the connect id (or the default
    // connect id). Blocks the caller until the tunnel thread answers, at most kInvokeWait.
    bool invokeSync(const std::string& connectId, const std::string& address);
    std::shared_ptr<boost::asio::io_context> getIoContext() const;
    bool running() const;

    // Pools and negotiation (TunnelPools).
    void addHopSession(const std::string& connectId, uint16_t mtu, uint32_t amount, const std::string& defaultConnectId,
                       const PbOptionInfo& option, const std::string& serverAddress, uint32_t serverPort);
    void createConnection(uint16_t mtu, const std::string& connectId, const PbOptionInfo& option,
                          const std::string& serverAddress, uint32_t serverPort);
    int32_t getCreatedCount(const std::string& connectId, const std::string& serverAddress);
    ConnectionList getConnections(const std::string& connectId, const std::string& address);
    void fillConnections();
    void removeIdleConnections();
    void removeConnection(const std::string& connectId, const std::string& serverAddress, uint32_t connectionId);
    void startReceive(const std::shared_ptr<UdpTunnelConnection>& connection);

    // Clients.
    uint16_t allocateTunnelId(const std::string& connectId, const std::string& serverAddress,
                              const std::shared_ptr<UdpTunnelClient>& client);
    void freeTunnelId(const std::string& connectId, const std::string& serverAddress, uint16_t tunnelId);
    std::shared_ptr<UdpTunnelClient> getClientViaSessionID(const std::string& connectId, const std::string& address,
                                                           uint16_t tunnelId);
    // Queues one packet for the tunnel thread; false (the packet dropped) while the tunnel is not
    // running.
    bool sendMsg(const std::shared_ptr<UdpTunnelClient>& client, const std::string& connectId,
                 const std::string& serverAddress, uint16_t tunnelId, const BufferPtr& packet);

    static std::string clientKey(const std::string& connectId, const std::string& address, uint16_t tunnelId);

    // One step of the once-a-second maintenance tick: at its 30th step of a 61-step cycle (five
    // steps after a connection left its pool) every pool is filled up to its amount again, at
    // its 35th idle connections are let go. Tunnel thread only; the tick timer runs it, tests run
    // it by hand.
    void onTickTimer();

    // What the tests look at (tunnel thread state, read through invoke).
    size_t connectionCount(const std::string& connectId, const std::string& address);
    // Every connection of the pool, whatever its state.
    std::vector<std::shared_ptr<UdpTunnelConnection>> pooledConnections(const std::string& connectId,
                                                                        const std::string& address);

private:
    template <typename Task> void dispatch(Task&& task);
    void onReceive(const BufferPtr& buffer, const std::shared_ptr<UdpTunnelConnection>& connection,
                   const boost::system::error_code& error, size_t bytes);
    void restartTick();
    // Arms the tick timer for one second; a wait that ends with an error (cancelled) is logged and
    // not armed again.
    void armTick();

    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    std::shared_ptr<WorkGuard> m_work;
    std::shared_ptr<boost::asio::io_context> m_ioContext;
    std::recursive_mutex m_mutex;
    std::shared_ptr<std::thread> m_thread;
    std::map<std::string, std::shared_ptr<TunnelAreas>> m_areas;
    std::map<std::string, std::shared_ptr<UdpTunnelClient>> m_clients;
    std::shared_ptr<AsioTimer> m_tickTimer;
    std::map<std::string, std::shared_ptr<TunnelControlSession>> m_controlSessions;
    std::atomic<uint16_t> m_tunnelIdSeq{0};
    int32_t m_tickCount = 0;
    std::string m_defaultConnectId;
    std::atomic<uint32_t> m_amount{10};
    std::atomic<bool> m_stop{false};
    // The keys handed out and not yet freed: allocateTunnelId runs on the engine thread, so it
    // cannot read m_clients (the tunnel thread's); the set has its own small lock.
    std::mutex m_keysMutex;
    std::set<std::string> m_keys;
};

} // namespace kvproxy
