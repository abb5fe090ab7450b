/*
 * Starts and stops the stack with its interface and its TCP, UDP and ICMP listeners, and passes
 * packets across that interface. recvFromTun feeds packets into the netif; what the stack emits
 * returns through netifOutput or netifOutputIp6 to output, which gives it to m_intermediary. The
 * netif's state field carries the manager pointer those callbacks need. m_stackUp is set once
 * lwip_init has run, m_initialized only after the whole start succeeded, and teardown looks at
 * both. The dispatcher pointer and its flag are guarded by m_mutex.
 */
#include "lwip/LwipManager.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include "common/AsioTimer.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "dispatcher/DefaultDispatcher.h"
#include "lwip/LwipTcp.h"
#include "lwip/PbufBuffer.h"
#include "lwip/init.h"
#include "lwip/ip.h"
#include "lwip/tcp_priv.h"
#include "protocol/ProtocolFilter.h"
#include "rpc/FlowDiverters.h"
#include "session/FlowSession.h"

namespace kvproxy {

namespace {

constexpr char kNetifName[] = "ho0";
constexpr int kInitErrorCode = 201004;

// An initial() that fails: the reason and the engine's error code.
class GatewayInitError : public std::runtime_error {
public:
    explicit GatewayInitError(const char* what) : std::runtime_error(what) {}
    int code() const { return kInitErrorCode; }
};

} // namespace

LwipManager::LwipManager(std::shared_ptr<boost::asio::io_context> io, uint32_t gameId)
    : m_shareDeviceLastSeen(std::numeric_limits<int64_t>::min()), m_stackTimer(std::make_shared<AsioTimer>(*io)),
      m_housekeepingTimer(std::make_shared<AsioTimer>(*io)),
      m_httpFilterDiverter(std::make_shared<HttpFilterDiverter>()), m_ioContext(io), m_packetFilter(io, gameId),
      m_gameId(gameId)
{
    // Zeroing leaves m_netif.state null, which closeStack takes to mean that no interface was
    // added.
    std::memset(&m_netif, 0, sizeof(m_netif));
    m_netif.mtu = 1500;
    m_deviceTypeRules = Singleton<ClientConfigure>::instance()->m_shareDeviceTypes;
}

LwipManager::~LwipManager()
{
    KV_LOG_INFO("lwip manager destroy");
    for (const std::shared_ptr<AsioTimer>& timer : {m_stackTimer, m_housekeepingTimer, m_deviceIdleTimer}) {
        if (timer) {
            timer->halt();
        }
    }
    if (m_stackUp) {
        // Nothing of ours may stay registered in the stack once we are gone.
        try {
            // An exception leaving a destructor would end the process, so a failing teardown is
            // swallowed.
            deinitial();
        } catch (...) {
        }
    }
}

// ---- start and stop --------------------------------------------------------------------------

void LwipManager::initial()
{
    if (m_initialized) {
        // A second start would re-initialise the stack under the live flows.
        KV_LOG_WARN("lwip manager already initial");
        return;
    }
    startRedirectManager();
    lwip_init();
    // From here the stack counts as up, while recvFromTun still drops packets until m_initialized
    // is set at the end.
    m_stackUp = true;
    try {
        // The interface comes first because the three listeners bind to it, both by pointer and by
        // name.
        if (setUpNetif() < 0) {
            throw GatewayInitError("netif init failed");
        }
        if (openTcpListener() < 0) {
            throw GatewayInitError("tcp init failed");
        }
        if (openUdpListener() < 0) {
            throw GatewayInitError("udp init failed");
        }
        if (openIcmpListener() < 0) {
            throw GatewayInitError("icmp init failed");
        }
        startTimers();
    } catch (...) {
        // Nothing stays half set up: what was opened is closed again before the error goes on.
        stopTimers();
        stopRedirectManager();
        closeStack();
        throw;
    }
    m_initialized = true;
}

void LwipManager::deinitial()
{
    // Declared outside the lock's scope: if this is the last reference, the dispatcher is
    // destroyed when the function returns, not while m_mutex is held.
    std::shared_ptr<dispatcher::DefaultDispatcher> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped = std::move(m_dispatcher);
        m_hasDispatcher = false;
    }
    // A gateway that never started, or was already stopped, loses only its dispatcher here, so
    // repeated calls do no harm.
    if (!m_initialized && !m_stackUp) {
        KV_LOG_INFO("lwip manager deinitial");
        return;
    }
    stopTimers();
    m_deviceType.clear();
    stopRedirectManager();
    // Sessions are released while the stack still stands, since their transports hold PCBs that
    // belong to it.
    releaseSessions();
    m_questionWaits.clear(); // before the stack goes: the waits hold connections of it
    // From here output() answers ERR_BUF, so packets the stack emits while the pending connections
    // shut down are not passed on.
    m_intermediary.reset();
    for (auto& entry : m_pendingTcp) {
        entry.second->shutdown();
    }
    m_pendingTcp.clear();
    closeStack();
    m_hostAddresses.clear();
    Singleton<ProtocolFilter>::instance()->clear();
    m_initialized = false;
    m_cdnOptimizer.reset();
    KV_LOG_INFO("lwip manager deinitial");
}

void LwipManager::stopTimers()
{
    for (auto* timer : {&m_stackTimer, &m_housekeepingTimer, &m_deviceIdleTimer}) {
        if (*timer) {
            (*timer)->halt();
        }
    }
    m_timerCycles = 0;
    // Halted timers stay halted: the next initial() starts fresh ones.
    m_stackTimer = std::make_shared<AsioTimer>(*m_ioContext);
    m_housekeepingTimer = std::make_shared<AsioTimer>(*m_ioContext);
    // The constructor leaves this timer empty as well, so a stopped gateway has the same timers as
    // a new one.
    m_deviceIdleTimer.reset();
}

// Each handle is tested and then cleared, so this works after a start that stopped at any step. If
// the UDP listener failed to open, the TCP listener and the interface are closed and the other two
// handles are skipped.
void LwipManager::closeStack()
{
    if (m_tcpListenPcb != nullptr) {
        tcp_arg(m_tcpListenPcb, nullptr);
        tcp_close(m_tcpListenPcb);
        m_tcpListenPcb = nullptr;
    }
    if (m_udpPcb != nullptr) {
        udp_remove(m_udpPcb);
        m_udpPcb = nullptr;
    }
    if (m_icmpPcb != nullptr) {
        raw_remove(m_icmpPcb);
        m_icmpPcb = nullptr;
    }
    // netif_add stored the manager in state, so a non-null value marks an interface that has to be
    // removed.
    if (m_netif.state != nullptr) {
        netif_remove(&m_netif);
    }
    std::memset(&m_netif, 0, sizeof(m_netif));
    m_netif.mtu = 1500;
    m_stackUp = false;
}

int LwipManager::setUpNetif()
{
    std::memset(&m_netif, 0, sizeof(m_netif));
    ip4_addr_t address;
    ip4_addr_t netmask;
    ip4_addr_t gateway;
    ip4addr_aton("10.10.10.2", &address);
    ip4addr_aton("255.255.255.0", &netmask);
    ip4addr_aton("0.0.0.0", &gateway);
    m_netif.mtu = 1500;
    // The `this` argument becomes netif->state, which the output callbacks cast back. With
    // ip_input as the input function, packets enter at the IP layer without a link header.
    if (netif_add(&m_netif, &address, &netmask, &gateway, this, netifInit, ip_input) == nullptr) {
        KV_LOG_ERROR("netif_add failed");
        // netif_add may have stored the manager before failing; clearing it keeps closeStack from
        // removing an interface that was not added.
        m_netif.state = nullptr;
        return -1;
    }
    netif_set_up(&m_netif);
    netif_set_link_up(&m_netif);
    netif_set_accept_any_tcp(&m_netif, 1);
    netif_set_accept_any_udp(&m_netif, 1);
    netif_set_accept_any_icmp(&m_netif, 1);
    netif_set_tcp_checksum_by_device(&m_netif, m_tcpChecksumByDevice ? 1 : 0);
    // As the default interface, it takes outgoing packets for destinations no other interface
    // matches.
    netif_set_default(&m_netif);
    return 0;
}

err_t LwipManager::netifInit(struct netif* netif)
{
    // lwIP names an interface by these two letters plus its number, so number 0 gives "ho0", the
    // name in kNetifName that the listeners bind to.
    netif->name[0] = 'h';
    netif->name[1] = 'o';
    netif->mtu = 1500;
    netif->output = netifOutput;
    netif->output_ip6 = netifOutputIp6;
    return ERR_OK;
}

int LwipManager::openTcpListener()
{
    // Leftover bound-but-unconnected PCBs of an earlier run would shadow the listener.
    while (tcp_bound_pcbs != nullptr) {
        // The list head is read anew each round because tcp_abort frees the PCB. The error handler
        // is cleared first, as the abort would otherwise call it with an argument from the earlier
        // run.
        struct tcp_pcb* pcb = tcp_bound_pcbs;
        tcp_err(pcb, nullptr);
        tcp_recv(pcb, nullptr);
        tcp_sent(pcb, nullptr);
        tcp_abort(pcb);
    }
    struct tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_V4);
    if (pcb == nullptr) {
        KV_LOG_ERROR("tcp_new_ip_type failed");
        return -1;
    }
    if (tcp_bind_to_netif(pcb, kNetifName) != ERR_OK) {
        KV_LOG_ERROR("tcp_bind_to_netif failed");
        tcp_close(pcb);
        return -1;
    }
    tcp_bind_netif(pcb, &m_netif);
    // On success lwIP frees the PCB passed in and returns a smaller one for listening, so only
    // `listening` may be used afterwards. On failure the original still exists and must be closed.
    struct tcp_pcb* listening = tcp_listen_with_backlog(pcb, 255);
    if (listening == nullptr) {
        KV_LOG_ERROR("tcp_listen failed");
        tcp_close(pcb);
        return -1;
    }
    m_tcpListenPcb = listening;
    tcp_arg(m_tcpListenPcb, this);
    tcp_accept(m_tcpListenPcb, tcpAcceptCallback);
    return 0;
}

int LwipManager::openUdpListener()
{
    struct udp_pcb* pcb = udp_new_ip_type(IPADDR_TYPE_V4);
    if (pcb == nullptr) {
        KV_LOG_ERROR("udp_new_ip_type failed");
        return -1;
    }
    udp_bind_netif(pcb, &m_netif);
    if (udp_bind_to_netif(pcb, kNetifName) != ERR_OK) {
        KV_LOG_ERROR("udp_bind_to_netif failed");
        udp_remove(pcb);
        return -1;
    }
    udp_recv(pcb, udpAcceptCallback, this);
    // The member is set only after every step succeeded, so closeStack finds either a working PCB
    // or null; failures above remove the PCB themselves.
    m_udpPcb = pcb;
    return 0;
}

int LwipManager::openIcmpListener()
{
    // ICMP has no ports, so this raw PCB selects its packets by the IP protocol number.
    struct raw_pcb* pcb = raw_new_ip_type(IPADDR_TYPE_V4, IP_PROTO_ICMP);
    if (pcb == nullptr) {
        KV_LOG_ERROR("icmp: raw_new_ip_type failed");
        return -1;
    }
    raw_bind_netif(pcb, &m_netif);
    if (raw_bind_to_netif(pcb, kNetifName) != ERR_OK) {
        KV_LOG_ERROR("icmp: raw_bind_to_netif failed");
        raw_remove(pcb);
        return -1;
    }
    raw_recv(pcb, icmpAcceptCallback, this);
    m_icmpPcb = pcb;
    return 0;
}

// ---- packets ---------------------------------------------------------------------------------

void LwipManager::recvFromTun(BufferPtr& buffer)
{
    if (!m_initialized) {
        KV_LOG_INFO("lwip manager has not been initial while receiving data!");
        return;
    }
    if (!buffer || buffer->empty() || buffer->size() > 0xFFFF) {
        return; // no IP packet fits a 16-bit length beyond that
    }
    // The stack reads a copy of its own: the tun input may reuse its buffer for the next read.
    struct pbuf* p = packetToPbuf(buffer->data(), buffer->size());
    if (p == nullptr) {
        KV_LOG_ERROR("tun read: OOM");
        return;
    }
    // On ERR_OK the stack owns the pbuf and will free it; on an error it still belongs to this
    // method.
    if (m_netif.input(p, &m_netif) != ERR_OK) {
        KV_LOG_DEBUG("tun read: input failed");
        pbuf_free(p);
    }
}

err_t LwipManager::netifOutput(struct netif* netif, struct pbuf* p, const ip4_addr_t* /*address*/)
{
    auto* self = static_cast<LwipManager*>(netif->state);
    // Without a manager the packet is dropped, yet ERR_OK is returned, so the stack sees no send
    // error.
    if (self == nullptr) {
        KV_LOG_ERROR("ipv4 netif state is null");
        return ERR_OK;
    }
    return self->output(p);
}

err_t LwipManager::netifOutputIp6(struct netif* netif, struct pbuf* p, const ip6_addr_t* /*address*/)
{
    auto* self = static_cast<LwipManager*>(netif->state);
    if (self == nullptr) {
        KV_LOG_ERROR("ipv6 netif state is null");
        return ERR_OK;
    }
    return self->output(p);
}

// The pbuf stays the stack's property, so it is not freed here on success or on failure.
err_t LwipManager::output(struct pbuf* p)
{
    BufferPtr buffer = pbufToBuffer(p);
    if (!buffer || !m_intermediary) {
        KV_LOG_ERROR("contruct buffer from pbuf failed");
        return ERR_BUF;
    }
    // The flag is written for false as well as true, so the buffer's mark follows this pbuf and
    // not an earlier use.
    buffer->setFlag(BufferAllocatedType::TcpChecksumLeft, (p->flags & PBUF_FLAG_TCP_CSUM_LEFT) != 0);
    m_intermediary->onTunMessage(kTunPacketToInput, buffer, m_gameId);
    // The buffer is given up only after onTunMessage has returned; nothing below may use it.
    recycleBuffer(std::move(buffer));
    return ERR_OK;
}

// ---- sessions --------------------------------------------------------------------------------

void LwipManager::storeSession(int outputHandle, const std::shared_ptr<FlowSession>& session)
{
    storeSessionByHandle(m_sessions, m_nextUnhandledKey, outputHandle, session);
}

void LwipManager::releaseSessions()
{
    std::map<uint32_t, std::shared_ptr<FlowSession>> sessions;
    // Swapping the table out first means that a release() which reaches back into m_sessions finds
    // it empty, instead of changing the map this loop walks.
    sessions.swap(m_sessions);
    for (auto& entry : sessions) {
        if (entry.second) {
            entry.second->release();
        }
    }
}

std::shared_ptr<FlowSession> LwipManager::sessionAt(uint32_t key) const
{
    auto it = m_sessions.find(key);
    return it == m_sessions.end() ? nullptr : it->second;
}

// Returns a snapshot in ascending key order. Its shared pointers keep the sessions alive even if
// the table changes while a caller walks the result.
std::vector<std::shared_ptr<FlowSession>> LwipManager::sessions() const
{
    std::vector<std::shared_ptr<FlowSession>> result;
    result.reserve(m_sessions.size());
    for (const auto& entry : m_sessions) {
        result.push_back(entry.second);
    }
    return result;
}

// The pointer is copied under the lock, so the caller's dispatcher stays alive even if deinitial()
// drops the member right afterwards.
std::shared_ptr<dispatcher::DefaultDispatcher> LwipManager::currentDispatcher() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dispatcher;
}

// The lock covers this one read; a separate call to currentDispatcher() may already see a later
// state.
bool LwipManager::hasDispatcherSection() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hasDispatcher;
}

LwipManager::EndPoint LwipManager::makeEndPoint(uint32_t addressNetworkOrder, uint16_t port, uint8_t protocol,
                                                const std::string& divertType) const
{
    return std::make_shared<EndPointAdapter>(lwip_ntohl(addressNetworkOrder), port, protocol, divertType,
                                             m_basicFlow ? 1 : 0, 0);
}

} // namespace kvproxy
