// The VPN mode's UDP output: bind, send, receive, close.
#include "lwip/LwipOutputUdp.h"

#include <arpa/inet.h>

#include <boost/asio/post.hpp>

#include "common/FarloLog.h"
#include "common/Singleton.h"
#include "lwip/LwipStack.h"
#include "lwip/PbufBuffer.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/udp.h"

namespace kvproxy {

// The end points are set before netifBind, which uses the local port for the bind. The receive
// hook takes a plain this, so it can be installed during construction.
lwipOutputUdp::lwipOutputUdp(const EndPointAdapter& remote, const EndPointAdapter& local, struct netif* netif)
    : m_localEndPoint(local)
{
    m_endpoint = remote;
    m_mtu = 1500;
    m_typeName = "local";
    netifBind(netif);
}

lwipOutputUdp::~lwipOutputUdp()
{
    close();
}

void lwipOutputUdp::netifBind(struct netif* netif)
{
    struct udp_pcb* pcb = netif != nullptr ? udp_new() : nullptr;
    if (pcb == nullptr) {
        KV_LOG_ERROR("udp new pcb failed,remote:%s", m_endpoint.addressPortText().c_str());
        return;
    }
    udp_bind_netif(pcb, netif);
    // Only the local side is fixed. The PCB is not connected to a remote, so one flow can exchange
    // datagrams with several peers; sendMsg names the destination each time.
    udp_bind(pcb, &netif->ip_addr, m_localEndPoint.port());
    m_udpPcb = pcb;
    KV_LOG_DEBUG("lwipOutputUdp netifBind remote:%s local:%s lwipNetif:%x m_udpPcb:%p",
                 m_endpoint.addressPortText().c_str(), m_localEndPoint.addressPortText().c_str(),
                 static_cast<unsigned>(ntohl(ip4_addr_get_u32(netif_ip4_addr(netif)))), static_cast<void*>(pcb));
    // Raised only once m_udpPcb is set: sendMsg and close rely on the flag alone before using the
    // PCB.
    if (!m_initialized.exchange(true)) {
        udp_recv(pcb, udpRecvCallback, this);
        Singleton<LwipStack>::instance()->addUdp(pcb);
    }
}

void lwipOutputUdp::udpRecvCallback(void* arg, struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* address,
                                    uint16_t port)
{
    if (arg == nullptr) {
        KV_LOG_ERROR("udp receive callback client is null");
        if (p != nullptr) {
            pbuf_free(p);
        }
        return;
    }
    static_cast<lwipOutputUdp*>(arg)->udpRecvFuncCallback(pcb, p, address, port);
}

void lwipOutputUdp::udpRecvFuncCallback(struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* address, uint16_t port)
{
    if (p == nullptr) {
        KV_LOG_ERROR("lwip udp receive message failed p is null");
        return;
    }
    if (pcb != m_udpPcb) {
        KV_LOG_ERROR("lwipOutputUdp receive message but pcb block not equal");
        pbuf_free(p);
        return;
    }
    BufferPtr buffer = datagramToBuffer(p);
    pbuf_free(p);
    // Only a missing buffer is rejected, not an empty one, so a datagram without payload can still
    // reach the session.
    if (!buffer || m_session.expired()) {
        KV_LOG_ERROR("lwipOutputUdp receive message failed contruct buffer failed");
        return;
    }
    auto sender = std::make_shared<EndPointAdapter>(ntohl(ip4_addr_get_u32(ip_2_ip4(address))), port, 17,
                                                    m_endpoint.divertType(), 0, 0);
    sender->setGameId(m_endpoint.gameId());
    // The flow runs from the loop, not from inside the stack's input.
    const std::shared_ptr<boost::asio::io_context> io = Singleton<LwipStack>::instance()->ioContext;
    if (!io) {
        return;
    }
    // The handler refers to the session, not to this transport, so a datagram already received is
    // still delivered if the transport closes first.
    std::weak_ptr<Session> weak = m_session;
    boost::asio::post(*io, [weak, buffer, sender] {
        if (auto session = weak.lock()) {
            session->sendToInput(buffer, sender, std::string());
        }
    });
}

size_t lwipOutputUdp::sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote)
{
    if (!m_initialized) {
        KV_LOG_TRACE("lwipOutputUdp sendMsg failed, it's not innitialized");
        return 0;
    }
    struct pbuf* p = datagramToPbuf(buffer);
    if (p == nullptr) {
        KV_LOG_ERROR("lwip udp contruct buffer failed");
        return 0;
    }
    // A call without a remote goes to the flow's own destination.
    const EndPointAdapter& to = remote ? *remote : m_endpoint;
    if (to.addressType() != EndPointAdapter::kIpv4) {
        pbuf_free(p);
        return 0; // the VPN interface carries IPv4 only
    }
    ip_addr_t address;
    ip_addr_set_ip4_u32(&address, htonl(to.ipv4HostOrder()));
    udp_sendto(m_udpPcb, p, &address, to.port());
    // udp_sendto leaves the pbuf with its caller, so it is released here whatever the send
    // returned.
    pbuf_free(p);
    // A datagram of no bytes counts as one byte taken: 0 says it was not taken.
    return buffer->empty() ? 1 : buffer->size();
}

void lwipOutputUdp::close()
{
    // Runs once even when the destructor follows an explicit close. The callback, which holds a
    // plain pointer to this object, is detached before udp_remove frees the PCB.
    if (m_initialized.exchange(false)) {
        udp_recv(m_udpPcb, nullptr, nullptr);
        Singleton<LwipStack>::instance()->removeUdp(m_udpPcb);
        udp_remove(m_udpPcb);
        m_udpPcb = nullptr;
    }
}

} // namespace kvproxy
