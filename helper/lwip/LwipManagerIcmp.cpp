// ICMP flow intake: the first message of every exchange (an application's first echo request)
// reaches the listener; the exchange gets a raw PCB of its own keyed to its echo identifier and a
// session whose output the hub provides, or the local delay answerer when the game's rulers give
// the pinged address a camouflage delay.
#include <cstring>
#include <exception>

#include "client/IntermediaryBase.h"
#include "common/FarloLog.h"
#include "dispatcher/DefaultDispatcher.h"
#include "lwip/LwipIcmp.h"
#include "lwip/LwipManager.h"
#include "lwip/PbufBuffer.h"
#include "protocol/IcmpDelay.h"
#include "protocol/ProtocolFilter.h"
#include "session/FlowSession.h"

namespace kvproxy {

namespace {

constexpr uint8_t kProtocolIcmp = 1;
constexpr uint32_t kLoopbackNetworkOrder = PP_HTONL(0x7F000001);

// The camouflage delay of the game's rulers for the pinged address; 0 when none.
int32_t icmpDelay(uint32_t gameId, const EndPointAdapter& destination)
{
    int32_t delay = 0;
    if (!Singleton<ProtocolFilter>::instance()->getDelay(gameId, kProtocolIcmp, destination.ipv4HostOrder(), delay)) {
        return 0;
    }
    return delay;
}

} // namespace

u8_t LwipManager::icmpAcceptCallback(void* arg, struct raw_pcb* pcb, struct pbuf* p, const ip_addr_t* addr)
{
    if (arg == nullptr) {
        KV_LOG_ERROR("udp accept message is null");
        pbuf_free(p);
        return 1;
    }
    return static_cast<LwipManager*>(arg)->icmpAccept(pcb, p, addr);
}

u8_t LwipManager::icmpAccept(struct raw_pcb* listener, struct pbuf* p, const ip_addr_t* addr)
{
    uint8_t header[8] = {};
    if (pbuf_copy_partial(p, header, sizeof(header), 0) != sizeof(header)) {
        pbuf_free(p); // too short to carry an echo identifier
        return 1;
    }
    u16_t identifier = 0;
    std::memcpy(&identifier, header + 4, sizeof(identifier)); // as it lies in the message
    struct raw_pcb* exchange = raw_new(IP_PROTO_ICMP);
    if (exchange == nullptr) {
        KV_LOG_ERROR("[icmp]: OOM");
        pbuf_free(p);
        return 1;
    }
    raw_bind_netif_mode(exchange, netif_get_by_index(listener->netif_idx), 0, identifier);
    if (raw_bind(exchange, &listener->remote_ip) != ERR_OK || raw_connect(exchange, addr) != ERR_OK) {
        KV_LOG_ERROR("[icmp]: raw bind or connect error");
        raw_remove(exchange);
        pbuf_free(p);
        return 1;
    }
    try {
        const uint32_t destination = ip4_addr_get_u32(ip_2_ip4(&listener->remote_ip));
        std::string action = "tunnel";
        if (!hasDispatcherSection()) {
            action = matchOutTag(makeEndPoint(destination, 0, kProtocolIcmp, "tunnel"),
                                 makeEndPoint(destination, 0, kProtocolIcmp, "tunnel"));
        }
        if (action == "local") {
            action = "tunnel";
        }
        EndPoint source;
        EndPoint target;
        if (lwip_ntohl(destination) == kVirtualGateway) {
            source = makeEndPoint(ip4_addr_get_u32(ip_2_ip4(addr)), 0, kProtocolIcmp, action);
            target = makeEndPoint(kLoopbackNetworkOrder, 0, kProtocolIcmp, action);
        } else {
            source = makeEndPoint(destination, 0, kProtocolIcmp, action);
            target = makeEndPoint(destination, 0, kProtocolIcmp, action);
        }
        auto transport = std::make_shared<LwipIcmp>(exchange, action);
        exchange = nullptr; // owned by the transport now
        icmpDispatch(transport, source, target, pbufToBuffer(p));
    } catch (const std::exception& error) {
        KV_LOG_ERROR("[icmp]: Create ICMP(udp) session failed. code(%d) - %s", -1, error.what());
        if (exchange != nullptr) {
            raw_remove(exchange);
        }
    }
    pbuf_free(p);
    return 1;
}

bool LwipManager::icmpDispatch(const std::shared_ptr<LwipIcmp>& transport, const EndPoint& source,
                               const EndPoint& destination, const BufferPtr& buffer)
{
    static constexpr DispatchLines kLines{"start icmp dispatch,get host by map %s:%s",
                                          "icmp dispatch %s,next step %d divert %s",
                                          "dispatch end the session icmp %s"};
    const auto outbound = dispatchDatagramFlow(kLines, source, destination, buffer);
    if (outbound && (outbound->flags & dispatcher::OUTBOUND_BLOCK)) {
        return true;
    }
    if (destination->divertType() == "local") {
        destination->setDivertType("tunnel");
    }
    return listenerIcmpCreateSessionFunc(transport, destination, source, buffer);
}

bool LwipManager::listenerIcmpCreateSessionFunc(const std::shared_ptr<LwipIcmp>& transport, const EndPoint& destination,
                                                const EndPoint& source, const BufferPtr& buffer)
{
    KV_LOG_DEBUG("create icmp session:%s, type:%s", destination->addressPortText().c_str(),
                 destination->divertType().c_str());
    std::shared_ptr<OutputTransportBase> output;
    if (icmpDelay(m_gameId, *destination) > 0) {
        // The echoes are answered here after the delay; the responder asks the rulers of the
        // game this decision used for every request.
        auto pinged = std::make_shared<EndPointAdapter>(*destination);
        pinged->setGameId(m_gameId);
        output = std::make_shared<IcmpDelay>(m_ioContext, std::make_shared<EndPointAdapter>(*source), pinged);
    } else {
        destination->m_sessionCreated = true;
        EndPointAdapter remote(*destination);
        EndPointAdapter local(*source);
        output = m_intermediary ? m_intermediary->onDataMessage(remote, local, m_gameId) : nullptr;
    }
    if (!output) {
        KV_LOG_DEBUG("create icmp transporter or client failed");
        return false;
    }
    auto session = std::make_shared<FlowSession>(m_ioContext, transport, output);
    session->bind();
    transport->setDivertType(destination->divertType());
    storeSession(output->nativeHandle(), session);
    if (buffer && !buffer->empty()) {
        transport->uploadTcp(buffer, nullptr);
    } else {
        KV_LOG_ERROR("lwip icmp buffer is null");
    }
    return true;
}

} // namespace kvproxy
