/*
 * Links a ping exchange to a shared session: uploads go out through the session by way of the
 * pending-upload store, which startRead drains, and buffers given to sendMsg go to the reply
 * callback with the line name.
 */
#include "ping/SessionPingProxy.h"

#include "common/FarloLog.h"

namespace proxyPing {

SessionPingProxy::SessionPingProxy(std::shared_ptr<boost::asio::io_context> io, const std::string& lineName,
                                   const PingReplyHandler& replyHandler)
    : m_ioContext(std::move(io)), m_lineName(lineName), m_replyHandler(replyHandler)
{
}

// Returns 0 even after the callback has run, so the result does not tell whether a reply was
// delivered. The endpoint is ignored.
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
    // The session is held weakly; the lock keeps it alive for the length of the upload.
    const std::shared_ptr<kvproxy::Session> session = m_session.lock();
    if (!session) {
        KV_LOG_ERROR("ping proxy up load udp message failed, share session is released");
        return 0;
    }
    return m_pendingUploads.upload(*session, buffer, endpoint);
}

void SessionPingProxy::startRead()
{
    const std::shared_ptr<kvproxy::Session> session = m_session.lock();
    if (!session) {
        return;
    }
    m_pendingUploads.drain(*session);
}

} // namespace proxyPing
