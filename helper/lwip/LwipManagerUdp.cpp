// UDP flow intake: the first datagram of every flow reaches the listener; the flow gets a PCB of
// its own (bound to the destination, connected to the client), its divert action (share mode,
// the DNS check for port 53, the divert policy or the dispatcher) and a session whose output the
// hub provides. Later datagrams go straight to the flow's PCB.
#include <exception>

#include "client/IntermediaryBase.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "dispatcher/DefaultDispatcher.h"
#include "divert/DnsResIpToDomain.h"
#include "lwip/LwipManager.h"
#include "lwip/LwipUdp.h"
#include "lwip/PbufBuffer.h"
#include "protocol/ProtocolFilter.h"
#include "protocol/RulerDivert.h"
#include "rpc/FlowDispatch.h"
#include "session/FlowSession.h"

namespace kvproxy {

namespace {

// Turns the first datagram of a UDP flow into a PCB, a transport and a stored session. Control
// runs from udpAccept, which picks the action, through udpDispatch, where a ruler or the
// dispatcher may settle it, to listenerUdpCreateSessionFunc, which gets the output and feeds the
// datagram in. The PCB belongs to udpAccept until a LwipUdp takes it, and the accept path frees
// the pbuf on each return. Callbacks hold the manager weakly, so a flow that outlives it gets an
// empty result.
constexpr uint8_t kProtocolUdp = 17;
constexpr uint16_t kDnsPort = 53;

// Without the port filter, m_natOpen opens every flow. With it, one matching side is enough: if
// only source port 5000 is listed, 5000 to 27015 is open and 5001 to 27015 is not.
bool natOpenFor(uint16_t sourcePort, uint16_t destinationPort)
{
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    if (!config->m_natOpen) {
        return false;
    }
    if (!config->m_natOpenPort) {
        return true;
    }
    return config->m_natOpenSrcPorts.count(sourcePort) != 0 || config->m_natOpenDstPorts.count(destinationPort) != 0;
}

} // namespace

void LwipManager::udpAcceptCallback(void* arg, struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* addr, u16_t port)
{
    if (arg == nullptr) {
        KV_LOG_ERROR("udp accept message is null");
        // A receive callback owns the pbuf it is given, so it must be freed here too.
        pbuf_free(p);
        return;
    }
    static_cast<LwipManager*>(arg)->udpAccept(pcb, p, addr, port);
}

// The listener's remote address and port are read as the datagram's destination. The new PCB takes
// them as its local side, so replies appear to come from the server the client addressed. The
// caller owns the result; on nullptr nothing is left to free.
struct udp_pcb* LwipManager::newUdpClient(struct udp_pcb* listener, const ip_addr_t* addr, u16_t port)
{
    struct udp_pcb* pcb = udp_new();
    if (pcb == nullptr) {
        KV_LOG_ERROR("allocate new udp client failed");
        return nullptr;
    }
    const bool natOpen = natOpenFor(port, listener->remote_port);
    if (natOpen) {
        KV_LOG_DEBUG("src port:%d, dst port:%d, natopen", port, listener->remote_port);
    }
    udp_bind_netif_mode(pcb, netif_get_by_index(listener->netif_idx), natOpen ? 1 : 0);
    // Flows from several clients or client ports to one server bind the same local address and
    // port; without this option udp_bind would refuse the second one.
    ip_set_option(pcb, SOF_REUSEADDR);
    if (udp_bind(pcb, &listener->remote_ip, listener->remote_port) != ERR_OK ||
        udp_connect(pcb, addr, port) != ERR_OK) {
        KV_LOG_ERROR("lwip: udp bind or connect error");
        udp_remove(pcb);
        return nullptr;
    }
    return pcb;
}

void LwipManager::udpAccept(struct udp_pcb* listener, struct pbuf* p, const ip_addr_t* addr, u16_t port)
{
    struct udp_pcb* flow = newUdpClient(listener, addr, port);
    if (flow == nullptr) {
        KV_LOG_ERROR("allocate new udp client failed");
        pbuf_free(p);
        return;
    }
    std::shared_ptr<LwipUdp> transport;
    try {
        // The whole datagram, however the stack chained it: the DNS check and the session read
        // it from one buffer.
        BufferPtr buffer = datagramToBuffer(p);
        const uint32_t destination = ip4_addr_get_u32(ip_2_ip4(&listener->remote_ip));
        const uint16_t destinationPort = listener->remote_port;
        std::string action = "tunnel";
        // The checks below work on this scratch record. Only the action and the DNS name are
        // carried from it into the flow's own records.
        EndPoint working = makeEndPoint(destination, destinationPort, kProtocolUdp, "tunnel");
        if (m_isShareMode && !isShareDevice(ip4_addr_get_u32(ip_2_ip4(addr)))) {
            action = "local";
            working->setDivertType("local");
        } else if (destinationPort == kDnsPort) {
            // An empty datagram to port 53 skips the filter and keeps the "tunnel" action.
            if (buffer && !buffer->empty()) {
                action = m_packetFilter.filterDns(buffer->data(), static_cast<uint32_t>(buffer->size()), working);
            }
            KV_LOG_DEBUG("dns request, dns:%s", working->dnsName().c_str());
            if (m_isShareMode) {
                detectShareDeviceType(working->dnsName());
            }
        } else if (!hasDispatcherSection()) {
            // Reached only without a dispatcher section; with one, the action stays "tunnel" here
            // and the decision falls to udpDispatch.
            EndPoint first = makeEndPoint(destination, destinationPort, kProtocolUdp, "tunnel");
            action = matchOutTag(first, working);
        }
        // No session remembers the block. With the PCB gone, the flow's next datagram reaches the
        // listener again and is judged afresh.
        if (action == "block") {
            udp_remove(flow);
            pbuf_free(p);
            return;
        }
        // Built again from the listener's address, so an address the DNS filter wrote into the
        // scratch record does not redirect the flow.
        EndPoint destinationRecord = makeEndPoint(destination, destinationPort, kProtocolUdp, action);
        destinationRecord->setDnsName(working->dnsName());
        // Only DNS flows carry the client's real address and port. For other flows the source
        // repeats the destination, so later code cannot learn the client from this record.
        EndPoint sourceRecord = destinationPort == kDnsPort
                                    ? makeEndPoint(ip4_addr_get_u32(ip_2_ip4(addr)), port, kProtocolUdp, action)
                                    : makeEndPoint(destination, destinationPort, kProtocolUdp, action);
        std::weak_ptr<LwipManager> weak = weak_from_this();
        transport = std::make_shared<LwipUdp>(flow, action, [weak](const unsigned char* bytes, size_t length) {
            auto self = weak.lock();
            return self ? self->checkDnsData(bytes, static_cast<uint32_t>(length)) : std::string();
        });
        // Cleared before the dispatch, because an exception thrown there would otherwise make the
        // handler below remove a PCB the transport already owns.
        flow = nullptr; // the transport owns it now
        udpDispatch(transport, sourceRecord, destinationRecord, buffer);
    } catch (const std::exception& error) {
        KV_LOG_ERROR("[udp]: Create UDP session failed. code(%d) - %s", -1, error.what());
        if (flow != nullptr) {
            udp_remove(flow); // not yet taken over: nobody else would free it
        }
    }
    // Reached after success and after a caught exception alike; the early returns above free the
    // pbuf themselves.
    pbuf_free(p);
}

// A ruler match goes first and skips the dispatcher altogether. The result is false when the
// dispatcher blocks the flow or no output can be had.
bool LwipManager::udpDispatch(const std::shared_ptr<LwipUdp>& transport, const EndPoint& source,
                              const EndPoint& destination, const BufferPtr& buffer)
{
    ProtocolFilter* filter = Singleton<ProtocolFilter>::instance();
    const std::string name = buffer ? filter->matchProtocol(buffer, kProtocolUdp) : std::string();
    if (divertByRuler(*destination, name, false)) {
        return listenerUdpCreateSessionFunc(transport, source, destination, buffer, nullptr);
    }
    static constexpr DispatchLines kLines{"start udp dispatch, get host by map %s:%s",
                                          "udp dispatch %s, next step %d divert %s", "dispatch end the session udp %s"};
    std::shared_ptr<dispatcher::Dispatcher> next;
    // A null context means there is no dispatcher, not a block: the flow goes on with the divert
    // type its record already has.
    if (auto outbound = dispatchDatagramFlow(kLines, source, destination, buffer)) {
        if (outbound->flags & dispatcher::OUTBOUND_BLOCK) {
            return false;
        }
        if (outbound->flags & dispatcher::OUTBOUND_DEEP_CHECK) {
            next = outbound->nextDispatcher;
        }
    }
    return listenerUdpCreateSessionFunc(transport, source, destination, buffer, next);
}

// Shared with the ICMP intake, which passes its own log lines. The destination record is marked
// with the game before dispatchFlow sees it.
std::shared_ptr<dispatcher::OutboundContext> LwipManager::dispatchDatagramFlow(const DispatchLines& lines,
                                                                               const EndPoint& source,
                                                                               const EndPoint& destination,
                                                                               const BufferPtr& buffer)
{
    std::shared_ptr<dispatcher::DefaultDispatcher> dispatcher = currentDispatcher();
    if (!dispatcher) {
        return nullptr;
    }
    destination->m_isGame = 1;
    destination->setGameId(Singleton<ClientConfigure>::instance()->m_gameId);
    return dispatchFlow(dispatcher, lines, source, destination, buffer, std::string());
}

bool LwipManager::listenerUdpCreateSessionFunc(const std::shared_ptr<LwipUdp>& transport, const EndPoint& source,
                                               const EndPoint& destination, const BufferPtr& buffer,
                                               std::shared_ptr<dispatcher::Dispatcher> next)
{
    KV_LOG_DEBUG("create udp session:%s, type:%s", destination->addressPortText().c_str(),
                 destination->divertType().c_str());
    destination->m_sessionCreated = true;
    // The hub gets copies, made after m_sessionCreated is set so that they carry it. Whatever it
    // does to them cannot alter the records still read below.
    EndPointAdapter remote(*destination);
    EndPointAdapter local(*source);
    std::shared_ptr<OutputTransportBase> output =
        m_intermediary ? m_intermediary->onDataMessage(remote, local, m_gameId) : nullptr;
    if (!output) {
        transport->close();
        KV_LOG_ERROR("[listenerUdpCreateSessionFunc]: create udp transporter failed.");
        return false;
    }
    auto session = std::make_shared<FlowSession>(m_ioContext, transport, output);
    // Set before the first datagram is inspected at the end of this method, so the deep check is
    // in place for it.
    if (next) {
        session->setDeepCheckDispatcher(std::move(next));
    }
    session->bind();
    transport->setDivertType(destination->divertType());
    std::weak_ptr<LwipManager> weak = weak_from_this();
    session->setCreateOutputCallback(
        [weak](const std::shared_ptr<EndPointAdapter>& remote) -> std::shared_ptr<OutputTransportBase> {
            auto self = weak.lock();
            return self && remote ? self->createOutputForRemote(*remote) : nullptr;
        });
    storeSession(output->nativeHandle(), session);
    // The listener already consumed this datagram, so the flow's PCB will not deliver it again and
    // it must be passed in by hand, once the session is bound and stored. If it is missing, the
    // session still stays and the result is true.
    if (buffer) {
        session->inspectUdpUpload(buffer, destination);
    } else {
        KV_LOG_ERROR("[listenerUdpCreateSessionFunc] lwip udp contruct first buffer failed");
    }
    return true;
}

// Sessions call this through their output callback when they need an output for another remote.
// The caller's record is changed: it is marked as having a session and given this gateway's game.
// The local side has address and port 0 and copies only protocol and divert type. Without an
// intermediary the result is null.
std::shared_ptr<OutputTransportBase> LwipManager::createOutputForRemote(EndPointAdapter& remote)
{
    EndPointAdapter local(0, 0, remote.transportProtocol(), remote.divertType(), 0, 0);
    remote.m_sessionCreated = true;
    remote.setGameId(m_gameId);
    EndPointAdapter remoteCopy(remote);
    return m_intermediary ? m_intermediary->onDataMessage(remoteCopy, local, m_gameId) : nullptr;
}

} // namespace kvproxy
