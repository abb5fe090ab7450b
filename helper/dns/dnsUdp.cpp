// The engine's DNS client over a flow session.
#include "dns/dnsUdp.h"

#include "common/FarloLog.h"

namespace kvproxy {

// Relays DNS datagrams between a weakly held session and a receive callback. Queries enter through
// uploadUdp, which hands them to the session by way of the cache; startRead later drains what the
// cache kept, and answers arrive through sendMsg.
DnsUdp::DnsUdp(std::shared_ptr<boost::asio::io_context> ioContext, ReceiveFunction receiveFunction)
    : m_ioContext(std::move(ioContext)), m_receiveFunction(std::move(receiveFunction))
{
}

DnsUdp::~DnsUdp() = default;

size_t DnsUdp::sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& /*endpoint*/)
{
    // A null buffer counts as length 0, so it takes the same early return as an empty one.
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
    // The local shared pointer keeps the session alive during the upload, which only gets a
    // reference.
    std::shared_ptr<Session> session = m_session.lock();
    if (!session) {
        KV_LOG_ERROR("dns udp message failed, shared session is released");
        return 0;
    }
    return m_recvBufferCache.upload(*session, buffer, endpoint);
}

void DnsUdp::startRead()
{
    std::shared_ptr<Session> session = m_session.lock();
    if (!session || m_recvBufferCache.empty()) {
        return;
    }
    KV_LOG_DEBUG("DnsUdp is flushing recv buffer cache %d", static_cast<int>(m_recvBufferCache.size()));
    m_recvBufferCache.drain(*session);
}

} // namespace kvproxy
