// The VPN mode's ICMP output: bind and connect, send, receive through the cache, close.
#include "lwip/LwipOutputIcmp.h"

#include <arpa/inet.h>

#include <cstring>

#include <boost/asio/post.hpp>

#include "common/FarloLog.h"
#include "common/Singleton.h"
#include "lwip/LwipStack.h"
#include "lwip/PbufBuffer.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/raw.h"

namespace kvproxy {

namespace {

constexpr uint8_t kIcmp = 1;
// raw_recv results: the message was taken (and freed) by the callback.
constexpr uint8_t kTaken = 1;
// Both results are nonzero because lwIP reads zero as "not taken" and would go on using a pbuf
// that the callback has already freed.
constexpr uint8_t kTakenAfterError = 2;

} // namespace

// Binding can run inside the constructor because the receive hook stores a plain this; a shared
// pointer to the object does not exist yet. m_endpoint has to be set first, since netifBind reads
// the destination from it.
lwipOutputIcmp::lwipOutputIcmp(const EndPointAdapter& remote, struct netif* netif)
{
    m_endpoint = remote;
    m_mtu = 1500;
    m_typeName = "local";
    netifBind(netif);
}

lwipOutputIcmp::~lwipOutputIcmp()
{
    close();
    m_recvCache.clear();
}

void lwipOutputIcmp::netifBind(struct netif* netif)
{
    struct raw_pcb* pcb = netif != nullptr ? raw_new(kIcmp) : nullptr;
    if (pcb == nullptr) {
        KV_LOG_ERROR("raw new pcb failed,remote:%s", m_endpoint.addressPortText().c_str());
        return;
    }
    raw_bind_netif(pcb, netif);
    raw_bind(pcb, &netif->ip_addr);
    ip_addr_t remote;
    // inet_addr already returns network byte order, which is how lwIP stores addresses, so no
    // htonl is needed here.
    ip_addr_set_ip4_u32(&remote, inet_addr(m_endpoint.addressText().c_str()));
    raw_connect(pcb, &remote);
    m_rawPcb = pcb;
    KV_LOG_DEBUG("lwipOutputIcmp netifBind remote:%s local:%x, m_rawPcb:%p", m_endpoint.addressPortText().c_str(),
                 static_cast<unsigned>(ntohl(ip4_addr_get_u32(netif_ip4_addr(netif)))), static_cast<void*>(pcb));
    // The flag goes up only after m_rawPcb is set. sendMsg and close test the flag and then use
    // the PCB without a null check, so this order has to stay.
    if (!m_initialized.exchange(true)) {
        raw_recv(pcb, rawRecvCallback, this);
        Singleton<LwipStack>::instance()->addRaw(pcb);
    }
}

uint8_t lwipOutputIcmp::rawRecvCallback(void* arg, struct raw_pcb* pcb, struct pbuf* p, const ip_addr_t*)
{
    if (arg == nullptr) {
        KV_LOG_ERROR("lwipOutputIcmp receive callback client is null");
        if (p != nullptr) {
            pbuf_free(p);
        }
        return kTaken;
    }
    return static_cast<lwipOutputIcmp*>(arg)->rawRecvFuncCallback(pcb, p);
}

uint8_t lwipOutputIcmp::rawRecvFuncCallback(struct raw_pcb* pcb, struct pbuf* p)
{
    if (p == nullptr) {
        KV_LOG_ERROR("lwipOutputIcmp receive message failed p is null");
        return kTakenAfterError;
    }
    // From here on p belongs to this callback: every path below frees it exactly once and returns
    // a nonzero result.
    if (pcb != m_rawPcb) {
        KV_LOG_ERROR("lwipOutputIcmp receive message but pcb block not equal");
        pbuf_free(p);
        return kTakenAfterError;
    }
    BufferPtr buffer = pbufToBuffer(p);
    pbuf_free(p);
    if (!buffer || buffer->empty()) {
        KV_LOG_ERROR("lwipOutputIcmp receive message failed contruct buffer failed");
        return kTakenAfterError;
    }
    // The flow runs from the loop, not from inside the stack's input.
    const std::shared_ptr<boost::asio::io_context> io = Singleton<LwipStack>::instance()->ioContext;
    if (io) {
        // The posted handler holds only a weak reference, so a queued message does not keep a
        // finished flow alive; if the transport is gone by then, the message is dropped.
        std::weak_ptr<lwipOutputIcmp> weak = weak_from_this();
        boost::asio::post(*io, [weak, buffer] {
            if (auto self = weak.lock()) {
                self->recvMsg(buffer);
            }
        });
    }
    return kTaken;
}

// Returns the bytes the session took straight away, and 0 when the message was queued behind older
// ones, dropped or had no session.
size_t lwipOutputIcmp::recvMsg(const BufferPtr& buffer)
{
    std::shared_ptr<Session> session = m_session.lock();
    if (!m_initialized || !session) {
        KV_LOG_ERROR("lwipOutputIcmp recv Msg failed, session is released or the pcb is closed");
        return 0;
    }
    // Older messages go first: the new one joins the tail before the flush. With 64 already
    // waiting it is dropped, even if the flush then makes room.
    if (!m_recvCache.empty()) {
        if (m_recvCache.size() < kCacheLimit) {
            m_recvCache.push_back(buffer);
        } else {
            m_drops.dropped(buffer->size(), m_recvCache.size());
        }
        flushRecvCache();
        return 0;
    }
    const size_t taken = session->sendToInput(buffer, nullptr, std::string());
    // Only the untaken tail is kept: if the session takes 60 bytes of an 84-byte message, the
    // remaining 24 become the head of the cache.
    if (taken < buffer->size()) {
        buffer->advance(taken);
        m_recvCache.push_back(buffer);
    }
    return taken;
}

void lwipOutputIcmp::flushRecvCache()
{
    std::shared_ptr<Session> session = m_session.lock();
    while (session && !m_recvCache.empty()) {
        const BufferPtr& front = m_recvCache.front();
        const size_t taken = session->sendToInput(front, nullptr, std::string());
        // The session is full for now, so the rest stays at the front and the messages behind it
        // are not tried, which keeps the order.
        if (taken < front->size()) {
            front->advance(taken);
            return;
        }
        m_recvCache.pop_front();
    }
}

size_t lwipOutputIcmp::sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>&)
{
    if (!m_initialized) {
        KV_LOG_TRACE("lwipOutputIcmp sendMsg failed, it's not innitialized");
        return 0;
    }
    struct pbuf* p = bufferToPbuf(buffer);
    if (p == nullptr) {
        KV_LOG_ERROR("lwip icmp contruct buffer failed");
        return 0;
    }
    // The stack writes the PCB's echo identifier into what it sends and hands it the replies that
    // carry it: the flow's own identifier keeps flows to one destination apart.
    if (buffer->size() >= 8) {
        std::memcpy(&m_rawPcb->icmp_id, buffer->data() + 4, sizeof(m_rawPcb->icmp_id));
    }
    raw_send(m_rawPcb, p);
    pbuf_free(p);
    return buffer->size();
}

void lwipOutputIcmp::close()
{
    // The exchange lets the teardown run once, so the destructor may follow an explicit close. The
    // callback is detached and the PCB taken off the VPN stack's list before raw_remove frees it.
    if (m_initialized.exchange(false)) {
        raw_recv(m_rawPcb, nullptr, nullptr);
        Singleton<LwipStack>::instance()->removeRaw(m_rawPcb);
        raw_remove(m_rawPcb);
        m_rawPcb = nullptr;
    }
}

} // namespace kvproxy
