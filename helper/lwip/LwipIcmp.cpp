/*
 * Carries packets between one raw PCB and its session. Received packets go from the stack's
 * callback through uploadTcp to the session, and sendMsg sends replies out through the same PCB.
 * Packets the session refuses wait in m_cacheBuffers, which later uploads and startRead empty in
 * arrival order. The PCB holds a bare pointer to this object, so releasePcb unregisters the
 * callback before the object goes.
 */
#include "lwip/LwipIcmp.h"

#include "common/FarloLog.h"
#include "lwip/PbufBuffer.h"

namespace kvproxy {

LwipIcmp::LwipIcmp(struct raw_pcb* pcb, std::string divertType) : m_rawPcb(pcb)
{
    m_divertType = std::move(divertType);
    m_closed = false;
    raw_recv(m_rawPcb, rawRecvFuncCallback, this);
}

LwipIcmp::~LwipIcmp()
{
    releasePcb();
}

void LwipIcmp::close()
{
    // The exchange lets just the first caller release the PCB, and uploadTcp and sendMsg already
    // see the closed flag by then.
    if (!m_closed.exchange(true)) {
        releasePcb();
    }
}

void LwipIcmp::releasePcb()
{
    if (m_rawPcb != nullptr) {
        raw_recv(m_rawPcb, nullptr, nullptr);
        raw_remove(m_rawPcb);
        m_rawPcb = nullptr;
    }
}

// A nonzero return tells lwIP the packet was taken, so each path here frees the pbuf once and
// returns 1.
u8_t LwipIcmp::rawRecvFuncCallback(void* arg, struct raw_pcb* pcb, struct pbuf* p, const ip_addr_t* /*addr*/)
{
    if (arg == nullptr) {
        KV_LOG_ERROR("udp receive callback client is null");
        pbuf_free(p);
        return 1;
    }
    auto* self = static_cast<LwipIcmp*>(arg);
    if (pcb != self->m_rawPcb) {
        KV_LOG_ERROR("udp receive message but pcb block not equal");
    } else {
        BufferPtr buffer = pbufToBuffer(p);
        if (!buffer) {
            KV_LOG_ERROR("lwip udp receive message failed contruct buffer failed");
        } else {
            // The session may react to this call by closing the transport; after it the callback
            // uses just p, not self or pcb.
            self->uploadTcp(buffer, nullptr);
        }
    }
    // The stack never keeps an ICMP message for a second offer.
    pbuf_free(p);
    return 1;
}

// A buffer is popped only after the session took it, so a refused one stays first. With three
// waiting and the second refused, two remain and the result is 0.
size_t LwipIcmp::drain(Session& session)
{
    size_t result = 0;
    while (!m_cacheBuffers.empty()) {
        result = session.sendToOutput(m_cacheBuffers.front(), nullptr);
        if (result == 0) {
            break;
        }
        m_cacheBuffers.pop_front();
    }
    return result;
}

size_t LwipIcmp::uploadTcp(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& /*endpoint*/)
{
    if (m_closed) {
        KV_LOG_ERROR("ignore lwip receive udp message,udp client is closed");
        return 0;
    }
    std::shared_ptr<Session> session = m_session.lock();
    if (!session) {
        KV_LOG_ERROR("lwip up load udp message failed, share binder is released");
        return 0;
    }
    // Older packets go first. When five already wait, the new one is dropped, even if the drain
    // then makes room.
    if (!m_cacheBuffers.empty()) {
        if (m_cacheBuffers.size() < kCacheLimit) {
            m_cacheBuffers.push_back(buffer);
        }
        return drain(*session);
    }
    const size_t result = session->sendToOutput(buffer, nullptr);
    if (result == 0) {
        m_cacheBuffers.push_back(buffer);
    }
    return result;
}

void LwipIcmp::startRead()
{
    std::shared_ptr<Session> session = m_session.lock();
    if (session && !m_cacheBuffers.empty()) {
        drain(*session);
    }
}

size_t LwipIcmp::sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& /*endpoint*/)
{
    if (m_closed || m_rawPcb == nullptr) {
        KV_LOG_ERROR("send message lwip udp failed, lwip udp is close");
        return 0;
    }
    struct pbuf* p = bufferToPbuf(buffer);
    if (p == nullptr) {
        KV_LOG_ERROR("lwip udp contruct buffer failed");
        return 0;
    }
    // raw_sendto leaves the pbuf with its caller, so it is freed whatever the result.
    const err_t err = raw_sendto(m_rawPcb, p, &m_rawPcb->remote_ip);
    pbuf_free(p);
    return err == ERR_OK ? buffer->size() : 0;
}

} // namespace kvproxy
