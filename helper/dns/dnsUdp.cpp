#include "dns/dnsUdp.h"

#include "common/FarloLog.h"

namespace kvproxy {

DnsUdp::DnsUdp(std::shared_ptr<boost::asio::io_context> ioContext, ReceiveFunction receiveFunction)
    : m_ioContext(std::move(ioContext)), m_receiveFunction(std::move(receiveFunction))
{
}

DnsUdp::~DnsUdp()
{
    m_recvBufferCache.clear();
}

size_t DnsUdp::sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& /*endpoint*/)
{
    const size_t length = buffer ? buffer->size() : 0;
    KV_LOG_DEBUG("dns udp client has been receive a packet from tunnel server, length:%d", static_cast<int>(length));
    if (length == 0 || !m_receiveFunction) {
        return 0;
    }
    m_receiveFunction(buffer);
    return 0;
}

size_t DnsUdp::uploadUdp(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint)
{
    if (isClosed()) {
        KV_LOG_ERROR("ignore dns receive udp message,udp client is closed");
        return 0;
    }
    std::shared_ptr<Session> session = m_session.lock();
    if (!session) {
        KV_LOG_ERROR("dns udp message failed, shared session is released");
        return 0;
    }
    if (m_recvBufferCache.empty()) {
        const size_t taken = session->sendToOutput(buffer, endpoint);
        if (taken == 0) {
            cacheDatagram(buffer, endpoint);
        }
        return taken;
    }
    // Queue behind the waiting queries so they leave in upload order.
    cacheDatagram(buffer, endpoint);
    return flush(*session);
}

void DnsUdp::startRead()
{
    std::shared_ptr<Session> session = m_session.lock();
    if (!session || m_recvBufferCache.empty()) {
        return;
    }
    KV_LOG_DEBUG("DnsUdp is flushing recv buffer cache %d", static_cast<int>(m_recvBufferCache.size()));
    flush(*session);
}

size_t DnsUdp::flush(Session& session)
{
    size_t taken = 0;
    while (!m_recvBufferCache.empty()) {
        const CacheEntry& entry = m_recvBufferCache.front();
        taken = session.sendToOutput(entry.first, entry.second);
        if (taken == 0) {
            break;
        }
        // A datagram leaves whole or not at all: the output has had its one chance at this one,
        // and its tail alone would reach the resolver as a malformed message.
        m_recvBufferCache.pop_front();
    }
    return taken;
}

void DnsUdp::cacheDatagram(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint)
{
    if (m_recvBufferCache.size() >= kMaxCachedDatagrams) {
        KV_LOG_WARN("dns udp cache is full (%d queries), query dropped", static_cast<int>(m_recvBufferCache.size()));
        return;
    }
    m_recvBufferCache.emplace_back(buffer, endpoint);
}

} // namespace kvproxy
