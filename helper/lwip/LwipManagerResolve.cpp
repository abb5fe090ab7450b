// TCP host-name resolution (name-based mode): a connection that waited for its first bytes is
// decided by the host it named; a domain the divert policy sends through the relay is resolved
// through the tunnel first (once; the address is kept for a while) and the flow re-targeted to
// the answer.
#include <arpa/inet.h>

#include <exception>

#include "client/BufferManager.h"
#include "client/IntermediaryBase.h"
#include "common/AddressText.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "dns/dnsParser.h"
#include "dns/dnsUdp.h"
#include "lwip/LwipManager.h"
#include "lwip/LwipTcp.h"
#include "session/FlowSession.h"
#include "session/QuestionWait.h"
#include "session/SessionClock.h"

namespace kvproxy {

namespace {

constexpr uint16_t kDnsPort = 53;

bool isAddressText(const std::string& host)
{
    in_addr parsed{};
    return inet_pton(AF_INET, host.c_str(), &parsed) == 1;
}

} // namespace

void LwipManager::createTcpSessionCallback(EndPoint destination, EndPoint source, const std::string& host,
                                           const std::string& protocol, const std::shared_ptr<LwipTcp>& transport)
{
    KV_LOG_DEBUG("create tcp session callback, lwip, the host may be %s, applicationProtocol:%s.", host.c_str(),
                 protocol.c_str());
    m_pendingTcp.erase(reinterpret_cast<uintptr_t>(transport.get()));
    if (transport->isClosed()) {
        return; // the client left while we waited
    }
    auto dispatch = [&](const std::string& hostText) {
        if (tcpDispatch(transport, source, destination, false, protocol, hostText) < 0) {
            transport->shutdown();
        } else {
            transport->startRead();
        }
    };
    if (host.empty() || protocol == "BT") {
        dispatch(host);
        return;
    }
    const uint64_t now = sessionClock();
    if (isAddressText(host)) {
        m_hostAddresses[host] = HostAddress{ntohl(inet_addr(host.c_str())), now + kHostAddressTtl};
    } else {
        const bool dispatched = hasDispatcherSection();
        bool usedDefault = false;
        const std::string action =
            dispatched ? dnsRequestDispatch(host, nullptr) : m_packetFilter.lookUpDomainAction(host, true, usedDefault);
        KV_LOG_DEBUG("callback the DNS request of the domain:%s is shunted into %s, searched from dns manager.%d",
                     host.c_str(), action.c_str(), dispatched ? 1 : 0);
        if (action == "local" || action == "block") {
            KV_LOG_DEBUG("the domain:%s do not need to reanalyze.", host.c_str());
            dispatch(host);
            return;
        }
        auto known = m_hostAddresses.find(host);
        if (known == m_hostAddresses.end() || known->second.expires <= now) {
            resolveThroughTunnel(destination, source, host, protocol, transport, action);
            return;
        }
    }
    const HostAddress& address = m_hostAddresses[host];
    KV_LOG_DEBUG("The host %s in %s will be converted into %s, old type:%s.", host.c_str(),
                 destination->addressText().c_str(), ipv4ToString(address.address).c_str(),
                 destination->divertType().c_str());
    destination->setIpv4HostOrder(address.address);
    if (!hasDispatcherSection()) {
        matchOutTag(source, destination);
        KV_LOG_DEBUG("new client endpoint is %s, new type:%s", destination->addressText().c_str(),
                     destination->divertType().c_str());
    }
    dispatch(isAddressText(host) ? std::string() : host);
}

void LwipManager::resolveThroughTunnel(EndPoint destination, EndPoint source, const std::string& host,
                                       const std::string& protocol, const std::shared_ptr<LwipTcp>& transport,
                                       const std::string& action)
{
    const ClientConfigure* config = Singleton<ClientConfigure>::instance();
    const std::string server = config->m_localdnsservers.empty() ? "8.8.8.8" : config->m_localdnsservers.front();
    const std::vector<uint8_t> query = DnsParser().buildQuery(host);
    if (query.empty()) {
        // The name (a client's Host or server name) has a label over 63 bytes or is over 255
        // bytes: no question can carry it and no answer would come. The flow goes on at once to
        // the address it was connected to, as after an answer that is no DNS.
        KV_LOG_ERROR("the domain:%s cannot be put in a dns query", host.c_str());
        onTunnelAnswer(destination, source, host, protocol, transport, BufferPtr());
        return;
    }
    BufferPtr queryBuffer = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(query.size()));
    queryBuffer->append(query.data(), query.size());

    auto queryEndpoint = std::make_shared<EndPointAdapter>(0, kDnsPort, 17, action, 0, 0);
    try {
        queryEndpoint->setIpv4Address(server);
    } catch (const std::exception& error) {
        KV_LOG_ERROR("dns server %s unusable: %s", server.c_str(), error.what());
        transport->shutdown();
        return;
    }
    queryEndpoint->setGameId(m_gameId);
    queryEndpoint->m_processId = 12340;
    queryEndpoint->m_processName = "svchost.exe";
    queryEndpoint->m_isGame = 1;
    EndPointAdapter querySource(0, 0, 17, action, 0, 0);

    std::weak_ptr<LwipManager> weak = weak_from_this();
    auto wait = std::make_shared<QuestionWait>(
        host, [weak, destination, source, host, protocol, transport](const BufferPtr& answer) {
            if (auto self = weak.lock()) {
                self->onTunnelAnswer(destination, source, host, protocol, transport, answer);
            }
        });
    // One answer decides the flow.
    auto input = std::make_shared<DnsUdp>(m_ioContext, [wait](BufferPtr answer) { wait->answer(answer); });
    queryEndpoint->m_sessionCreated = true;
    EndPointAdapter remote(*queryEndpoint);
    std::shared_ptr<OutputTransportBase> output =
        m_intermediary ? m_intermediary->onDataMessage(remote, querySource, m_gameId) : nullptr;
    if (!output) {
        KV_LOG_ERROR("[dns udp]: lwip transporter get or seesion get failed !");
        transport->shutdown();
        return;
    }
    auto session = std::make_shared<FlowSession>(m_ioContext, input, output);
    session->bind();
    session->setCreateOutputCallback(
        [weak](const std::shared_ptr<EndPointAdapter>& other) -> std::shared_ptr<OutputTransportBase> {
            auto self = weak.lock();
            return self && other ? self->createOutputForRemote(*other) : nullptr;
        });
    storeSession(output->nativeHandle(), session);
    // An answer that does not come in time, or a question whose tunnel fails, lets the flow go
    // on to the address it was connected to, as an answer that is no DNS does.
    m_questionWaits.watch(wait, session);
    session->inspectUdpUpload(queryBuffer, queryEndpoint);
}

void LwipManager::onTunnelAnswer(EndPoint destination, EndPoint source, const std::string& host,
                                 const std::string& protocol, const std::shared_ptr<LwipTcp>& transport,
                                 const BufferPtr& answer)
{
    if (answer) {
        KV_LOG_DEBUG("The request resolved by tunnel of domain:%s has been returned, length is %d.", host.c_str(),
                     static_cast<int>(answer->size()));
    }
    if (transport->isClosed()) {
        return;
    }
    if (answer && DnsParser().isValidPacket(answer->data(), static_cast<uint32_t>(answer->size()))) {
        const std::string oldAddress = destination->addressText();
        const std::string oldType = destination->divertType();
        m_packetFilter.filterDns(answer->data(), static_cast<uint32_t>(answer->size()), destination);
        KV_LOG_DEBUG("This is DNS re-analyzed, original ip:%s type:%s will be converted into new ip:%s, type:%s",
                     oldAddress.c_str(), oldType.c_str(), destination->addressText().c_str(),
                     destination->divertType().c_str());
        // Kept for a while, not for the gateway's whole run: the name may move.
        m_hostAddresses[host] = HostAddress{destination->ipv4HostOrder(), sessionClock() + kHostAddressTtl};
    } else if (answer) {
        KV_LOG_ERROR("The response is not dns.");
    }
    // Without an answer (none came, or none can) the flow keeps the address it was connected to.
    if (!hasDispatcherSection()) {
        matchOutTag(source, destination);
        KV_LOG_DEBUG("new client endpoint is %s, new type:%s", destination->addressText().c_str(),
                     destination->divertType().c_str());
    }
    if (tcpDispatch(transport, source, destination, false, protocol, host) < 0) {
        transport->shutdown();
    } else {
        transport->startRead();
    }
}

} // namespace kvproxy
