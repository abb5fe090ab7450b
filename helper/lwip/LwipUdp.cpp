#include "lwip/LwipUdp.h"

#include <exception>

#include "common/FarloLog.h"
#include "lwip/PbufBuffer.h"

namespace kvproxy {

namespace {

constexpr u16_t kDnsPort = 53;
constexpr uint8_t kProtocolUdp = 17;

} // namespace

LwipUdp::LwipUdp(struct udp_pcb* pcb, std::string divertType, DnsHook dnsHook)
    : m_udpPcb(pcb), m_dnsHook(std::move(dnsHook))
{
    m_divertType = std::move(divertType);
    m_closed = false;
    udp_recv(m_udpPcb, onUdpRecv, this);
}

LwipUdp::~LwipUdp()
{
    try {
        close();
    } catch (...) {
        // Nothing may escape a destructor; close only frees the PCB.
    }
}

void LwipUdp::onUdpRecv(void* arg, struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* addr, u16_t port)
{
    if (arg == nullptr) {
        KV_LOG_ERROR("udp receive callback client is null");
        pbuf_free(p);
        return;
    }
    // The flow's server side: for a hashed PCB the datagram's destination, which the stack passes;
    // otherwise the PCB's own local address and port, the flow's original destination.
    const bool hashed = (pcb->bind_flags & UDP_BIND_HASHED) != 0;
    const ip_addr_t* server = hashed ? addr : &pcb->local_ip;
    const u16_t serverPort = hashed ? port : pcb->local_port;
    if (server == nullptr || !IP_IS_V4_VAL(*server)) {
        KV_LOG_ERROR("lwip udp receive message failed, not an IPv4 destination");
        pbuf_free(p);
        return;
    }
    auto endpoint = std::make_shared<EndPointAdapter>(lwip_ntohl(ip4_addr_get_u32(ip_2_ip4(server))), serverPort,
                                                      kProtocolUdp, "tunnel", 0, 0);
    static_cast<LwipUdp*>(arg)->onReceive(pcb, p, endpoint);
}

void LwipUdp::onReceive(struct udp_pcb* pcb, struct pbuf* p, const std::shared_ptr<EndPointAdapter>& endpoint)
{
    if (pcb != m_udpPcb) {
        KV_LOG_ERROR("udp receive message but pcb block not equal");
        pbuf_free(p);
        return;
    }
    BufferPtr buffer = datagramToBuffer(p);
    pbuf_free(p);
    if (!buffer) {
        KV_LOG_ERROR("lwip udp receive message failed contruct buffer failed");
        return;
    }
    if (pcb->local_port == kDnsPort && m_dnsHook) {
        // A DNS query is routed by the action the divert policy gives its domain.
        endpoint->setDivertType(m_dnsHook(buffer->data(), buffer->size()));
    }
    std::shared_ptr<Session> session = m_session.lock();
    if (!session) {
        KV_LOG_ERROR("lwip udp receive message failed coz session lock failed");
        return;
    }
    // The session may close this flow from inside; nothing of `this` is touched afterwards. This
    // runs inside the stack's input: whatever one datagram cannot go through stays with it.
    try {
        session->inspectUdpUpload(buffer, endpoint);
    } catch (const std::exception& error) {
        KV_LOG_ERROR("lwip udp datagram of %u bytes dropped, message:%s", static_cast<unsigned>(buffer->size()),
                     error.what());
    }
}

size_t LwipUdp::uploadUdp(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint)
{
    std::shared_ptr<Session> session = m_session.lock();
    if (!session) {
        KV_LOG_ERROR("lwip up load udp message failed, share session is released");
        return 0;
    }
    return m_pendingUploads.upload(*session, buffer, endpoint);
}

void LwipUdp::startRead()
{
    std::shared_ptr<Session> session = m_session.lock();
    if (session && !m_pendingUploads.empty()) {
        m_pendingUploads.drain(*session);
    }
}

size_t LwipUdp::sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint)
{
    if (m_closed || m_udpPcb == nullptr) {
        KV_LOG_ERROR("send message lwip udp failed, lwip udp is close");
        return 0;
    }
    if ((m_udpPcb->bind_flags & UDP_BIND_HASHED) && endpoint && endpoint->port() != kDnsPort) {
        // Full-cone: the reply leaves from the remote that sent it.
        ip_addr_set_ip4_u32(&m_udpPcb->local_ip, lwip_htonl(endpoint->ipv4HostOrder()));
        m_udpPcb->local_port = endpoint->port();
    }
    if (!buffer) {
        KV_LOG_ERROR("lwip udp contruct buffer failed");
        return 0;
    }
    if (m_udpPcb->local_port == kDnsPort && m_dnsHook && !buffer->empty()) {
        m_dnsHook(buffer->data(), buffer->size()); // the divert policy learns the answer
    }
    // A datagram of no bytes goes down as one too.
    struct pbuf* p = datagramToPbuf(buffer);
    if (p == nullptr) {
        KV_LOG_ERROR("lwip udp contruct buffer failed");
        return 0;
    }
    const err_t err = udp_send(m_udpPcb, p);
    pbuf_free(p);
    // A datagram of no bytes that left counts as one byte taken: 0 says it was not taken.
    return err != ERR_OK ? 0 : buffer->empty() ? 1 : buffer->size();
}

void LwipUdp::close()
{
    if (m_closed.exchange(true)) {
        return;
    }
    if (m_udpPcb != nullptr) {
        udp_remove(m_udpPcb);
        m_udpPcb = nullptr;
    }
}

void LwipUdp::shutdown()
{
    close();
}

std::string LwipUdp::text() const
{
    return std::string();
}

} // namespace kvproxy
