#include "ping/SessionPingProxy.h"

#include "common/BufferException.h"
#include "common/FarloLog.h"

namespace proxyPing {

SessionPingProxy::SessionPingProxy(std::shared_ptr<boost::asio::io_context> io, const std::string& lineName,
                                   const PingReplyHandler& replyHandler)
    : m_ioContext(std::move(io)), m_lineName(lineName), m_replyHandler(replyHandler)
{
}

size_t SessionPingProxy::sendMsg(const kvproxy::BufferPtr& buffer, const std::shared_ptr<kvproxy::EndPointAdapter>&)
{
    if (!buffer || buffer->size() == 0) {
        return 0;
    }
    m_replyHandler(buffer, m_lineName);
    return 0;
}

size_t SessionPingProxy::uploadUdp(const kvproxy::BufferPtr& buffer,
                                   const std::shared_ptr<kvproxy::EndPointAdapter>& endpoint)
{
    if (isClosed()) {
        KV_LOG_DEBUG("ignore ping proxy receive udp message,udp client is closed");
        return 0;
    }
    const std::shared_ptr<kvproxy::Session> session = m_session.lock();
    if (!session) {
        KV_LOG_ERROR("ping proxy up load udp message failed, share session is released");
        return 0;
    }
    if (m_pendingUploads.empty()) {
        const size_t n = session->sendToOutput(buffer, endpoint);
        if (n == 0) {
            m_pendingUploads.emplace_back(buffer, endpoint);
        }
        return n;
    }
    m_pendingUploads.emplace_back(buffer, endpoint);
    size_t n = 0;
    auto it = m_pendingUploads.begin();
    for (; it != m_pendingUploads.end(); ++it) {
        n = session->sendToOutput(it->first, it->second);
        if (n == it->first->size()) {
            continue;
        }
        if (n > it->first->size()) {
            throw kvproxy::BufferException(kvproxy::BufferException::buffer_overflow);
        }
        it->first->advance(n);
        break;
    }
    m_pendingUploads.erase(m_pendingUploads.begin(), it);
    return n;
}

void SessionPingProxy::startRead()
{
    const std::shared_ptr<kvproxy::Session> session = m_session.lock();
    if (!session) {
        return;
    }
    auto it = m_pendingUploads.begin();
    while (it != m_pendingUploads.end() && session->sendToOutput(it->first, it->second) != 0) {
        ++it;
    }
    m_pendingUploads.erase(m_pendingUploads.begin(), it);
}

} // namespace proxyPing
