// The redirect listener's UDP input.
#include "redirect/RedirectUdp.h"

#include <boost/system/system_error.hpp>

#include "common/FarloLog.h"

namespace kvproxy {

// The destination is shared, not copied: the manager sets its divert type after this constructor
// has run, and the flow sees that change.
RedirectUdp::RedirectUdp(std::shared_ptr<Socket> socket, std::shared_ptr<boost::asio::ip::udp::endpoint> sender,
                         std::shared_ptr<EndPointAdapter> destination, DnsCheck dnsCheck)
    : m_sender(std::move(sender)), m_destination(std::move(destination)), m_socket(std::move(socket)),
      m_dnsCallback(std::move(dnsCheck))
{
}

size_t RedirectUdp::uploadUdp(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint)
{
    // The manager passes an endpoint only with a client's first datagram; later ones come with
    // nullptr and go to m_destination.
    const std::shared_ptr<EndPointAdapter>& target = endpoint ? endpoint : m_destination;
    std::shared_ptr<Session> session = m_session.lock();
    // Without a live session the datagram is dropped, not queued, so the manager binds the session
    // before the first upload.
    if (!session || m_closed) {
        KV_LOG_ERROR("redirect up load udp message failed, share session is released");
        return 0;
    }
    return m_pendingDatagrams.upload(*session, buffer, target);
}

void RedirectUdp::startRead()
{
    std::shared_ptr<Session> session = m_session.lock();
    if (!session || m_pendingDatagrams.empty()) {
        return;
    }
    m_pendingDatagrams.drain(*session);
}

size_t RedirectUdp::sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& /*endpoint*/)
{
    if (m_closed || !m_socket) {
        KV_LOG_ERROR("send message redirect udp failed, redirect udp is closed");
        return 0;
    }
    if (!buffer) {
        KV_LOG_ERROR("redirect udp buffer is nullptr");
        return 0;
    }
    // The port tested is that of the flow's own destination, as the endpoint argument is ignored.
    // The check sees the answer before it is sent, and even if the send then fails.
    if (m_destination && m_destination->port() == kDnsPort && m_dnsCallback) {
        m_dnsCallback(buffer->data(), static_cast<uint32_t>(buffer->size()));
    }
    // A failed send ends this answer only: the listener socket serves every other client too.
    boost::system::error_code error;
    const size_t sent = m_socket->send_to(boost::asio::buffer(buffer->data(), buffer->size()), *m_sender, 0, error);
    if (error) {
        KV_LOG_ERROR("redirect send msg failed, message:%s", error.message().c_str());
        return 0;
    }
    // A short send is logged but not retried; the caller gets the smaller count.
    if (sent != buffer->size()) {
        KV_LOG_ERROR("redirect send all msg failed, send size:%d, buffer size:%d", static_cast<int>(sent),
                     static_cast<int>(buffer->size()));
    }
    return sent;
}

void RedirectUdp::close()
{
    m_socket.reset();
    m_pendingDatagrams = PendingDatagrams();
    // From here on uploadUdp and sendMsg log and return 0.
    m_closed = true;
}

} // namespace kvproxy
