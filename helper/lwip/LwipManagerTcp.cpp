// TCP flow intake: every connection the stack accepts on "ho0" is refused, blocked (RST), sent
// straight out or carried by the relay, after the hosts overrides, the divert policy and the
// dispatcher; the session joining its LwipTcp to the hub's output goes into the session table.
#include <exception>

#include "client/IntermediaryBase.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "dispatcher/DefaultDispatcher.h"
#include "divert/DnsResIpToDomain.h"
#include "lwip/LwipManager.h"
#include "lwip/LwipTcp.h"
#include "protocol/RulerDivert.h"
#include "session/FlowSession.h"

namespace kvproxy {

namespace {

constexpr uint8_t kProtocolTcp = 6;
// DNS over TLS would hide every name from the divert policy: the client falls back to port 53.
constexpr uint16_t kDnsOverTlsPort = 853;

// What the accept callback tells the stack once the transport took the PCB: ERR_ABRT when the
// transport already aborted it (a dispatcher "block"), an error (the stack answers RST) when no
// session took it, with the transport let go of the PCB first so that only the stack frees it.
err_t acceptResult(LwipTcp& transport, int result)
{
    if (transport.pcb() == nullptr) {
        return ERR_ABRT;
    }
    if (result < 0) {
        transport.abandonPcb();
        return ERR_VAL;
    }
    return ERR_OK;
}

} // namespace

err_t LwipManager::tcpAcceptCallback(void* arg, struct tcp_pcb* pcb, err_t err)
{
    if (arg == nullptr) {
        KV_LOG_ERROR("tcp accept message is null");
        return ERR_ARG;
    }
    if (pcb == nullptr || err != ERR_OK) {
        return ERR_VAL;
    }
    return static_cast<LwipManager*>(arg)->tcpAccept(pcb);
}

err_t LwipManager::tcpAccept(struct tcp_pcb* pcb)
{
    try {
        EndPoint destination =
            makeEndPoint(ip4_addr_get_u32(ip_2_ip4(&pcb->local_ip)), pcb->local_port, kProtocolTcp, "tunnel");
        EndPoint source =
            makeEndPoint(ip4_addr_get_u32(ip_2_ip4(&pcb->remote_ip)), pcb->remote_port, kProtocolTcp, "tunnel");

        // Hosts override: the address the application got from the override stands for a tunnel
        // address (A) and, when known, its domain (B).
        const std::string localText = destination->addressText();
        const std::string tunnelIp = m_packetFilter.lookUpTunnelIpByLocalIp(localText);
        std::string overrideHost;
        if (!tunnelIp.empty()) {
            overrideHost = m_packetFilter.lookUpHostByIp(tunnelIp);
            auto replaced = std::make_shared<EndPointAdapter>(*destination);
            replaced->setIpv4Address(tunnelIp);
            replaced->setDivertType("tunnel");
            destination = replaced;
            KV_LOG_DEBUG("modify dnat session:%s to %s", localText.c_str(), tunnelIp.c_str());
        }
        const bool overridden = !tunnelIp.empty() && !overrideHost.empty();

        if (destination->port() == kDnsOverTlsPort) {
            return ERR_VAL; // refused: the stack answers RST
        }

        if (m_isShareMode && !isShareDevice(ip4_addr_get_u32(ip_2_ip4(&pcb->remote_ip)))) {
            destination->setDivertType("local");
            auto transport = std::make_shared<LwipTcp>(m_ioContext, pcb, "local", overrideHost);
            return acceptResult(*transport, listenerTcpCreateSessionFunc(transport, *destination, *source));
        }

        std::string action = "tunnel";
        if (!hasDispatcherSection()) {
            action = matchOutTag(source, destination);
            if (action == "block") {
                // A blocked connection gets no session; a RST tells the application at once
                // instead of leaving it to wait on a connection nobody reads.
                return ERR_VAL;
            }
            if (overridden) {
                action = "local";
                destination->setDivertType("local");
            }
        }

        const ClientConfigure* config = Singleton<ClientConfigure>::instance();
        if (!config->m_enableProxyModeDNS || overridden) {
            KV_LOG_DEBUG("LwipManager tcpAccept %s-->%s", source->addressPortText().c_str(),
                         destination->addressPortText().c_str());
            auto transport = std::make_shared<LwipTcp>(m_ioContext, pcb, action, overrideHost);
            return acceptResult(*transport,
                                tcpDispatch(transport, source, destination, overridden, std::string(), std::string()));
        }

        KV_LOG_DEBUG("EnableProxyModeDns %s-->%s", source->addressPortText().c_str(),
                     destination->addressPortText().c_str());
        auto transport = std::make_shared<LwipTcp>(m_ioContext, pcb, "local", overrideHost);
        std::weak_ptr<LwipManager> weak = weak_from_this();
        transport->setTcpSessionCallback([weak, destination, source](const std::string& host,
                                                                     const std::string& protocol,
                                                                     std::shared_ptr<LwipTcp> waiting) {
            if (auto self = weak.lock()) {
                self->createTcpSessionCallback(destination, source, host, protocol, waiting);
            }
        });
        transport->setOnEndedWithoutSession([weak](LwipTcp* ended) {
            // A client that leaves before its name is known takes its entry with it.
            if (auto self = weak.lock()) {
                self->m_pendingTcp.erase(reinterpret_cast<uintptr_t>(ended));
            }
        });
        transport->setShouldResolveFirst(true);
        m_pendingTcp.emplace(reinterpret_cast<uintptr_t>(transport.get()), transport);
        return ERR_OK;
    } catch (const std::exception& error) {
        KV_LOG_ERROR("[tcp]: Create TCP session failed. code(%d) - %s", -1, error.what());
        return ERR_VAL;
    }
}

int LwipManager::tcpDispatch(const std::shared_ptr<LwipTcp>& transport, EndPoint source, EndPoint destination,
                             bool forceLocal, const std::string& protocol, std::string host)
{
    if (forceLocal) {
        destination->setDivertType("local");
        return listenerTcpCreateSessionFunc(transport, *destination, *source);
    }
    const uint32_t gameId = Singleton<ClientConfigure>::instance()->m_gameId;
    if (divertByRuler(*destination, protocol, true)) {
        return listenerTcpCreateSessionFunc(transport, *destination, *source);
    }
    EndPoint requested;
    applyDiverters(gameId, host, protocol, destination, requested);
    std::shared_ptr<dispatcher::DefaultDispatcher> dispatcher = currentDispatcher();
    if (!dispatcher) {
        return listenerTcpCreateSessionFunc(transport, *destination, *source, requested);
    }
    if (requested) {
        return dispatchDiverted(transport, source, destination, requested, protocol, host);
    }
    if (host.empty()) {
        host = Singleton<DnsResIpToDomain>::instance()->getDomain(destination->ipv4HostOrder());
        if (!host.empty()) {
            KV_LOG_DEBUG("start tcp dispatch,get host by map %s:%s", destination->addressPortText().c_str(),
                         host.c_str());
        }
    }
    destination->m_isGame = 1;
    destination->setGameId(gameId);
    auto routing = dispatcher::CreateRoutingContext(source, destination, nullptr, host);
    auto outbound = std::make_shared<dispatcher::OutboundContext>(destination);
    if (routing) {
        dispatcher->Dispatch(routing, outbound);
        KV_LOG_DEBUG("tcp dispatch next step %d divert %s,host:%s,src:%s-->dst:%s", outbound->flags,
                     outbound->remoteEndpoint ? outbound->remoteEndpoint->divertType().c_str() : "", host.c_str(),
                     source->addressPortText().c_str(), destination->addressPortText().c_str());
        if (outbound->flags & dispatcher::OUTBOUND_BLOCK) {
            KV_LOG_DEBUG("dispatch end the session tcp %s", destination->addressText().c_str());
            transport->shutdown(); // RST: the application learns at once
            return 0;
        }
    }
    return listenerTcpCreateSessionFunc(transport, *destination, *source);
}

int LwipManager::listenerTcpCreateSessionFunc(const std::shared_ptr<LwipTcp>& transport, EndPointAdapter destination,
                                              EndPointAdapter source, const EndPoint& requested)
{
    KV_LOG_DEBUG("create remote session:%s:%d, endPointType:%s", destination.addressText().c_str(), destination.port(),
                 destination.divertType().c_str());
    destination.m_sessionCreated = true;
    std::shared_ptr<OutputTransportBase> output =
        m_intermediary ? m_intermediary->onDataMessage(destination, source, m_gameId) : nullptr;
    if (!output) {
        KV_LOG_ERROR("[listenerTcpCreateSessionFunc] create tcp transporter failed");
        return -1;
    }
    auto session = std::make_shared<FlowSession>(m_ioContext, transport, output);
    session->bind();
    transport->setDivertType(destination.divertType());
    storeSession(output->nativeHandle(), session);
    if (destination.flag() != 0 && requested) {
        // The HTTP filter's service learns the flow's real destination by the output's local port.
        std::weak_ptr<LwipManager> weak = weak_from_this();
        output->setLocalPortCallback([weak, requested](uint16_t port, bool remove, const EndPoint&) {
            if (auto self = weak.lock()) {
                self->updateLocalPort(port, remove, requested);
            }
        });
    }
    return 0;
}

} // namespace kvproxy
