/*
 * Moves datagrams between a component and its session. Replies pass through sendMsg, which shows
 * DNS answers to the hook, adds a header where the flow uses one and hands the result to the send
 * function. Upstream datagrams enter through uploadUdp, and those the output cannot take yet are
 * offered again by startRead. The session is held weakly, so both upstream calls lock it first and
 * do nothing once it is gone or the input is closed.
 */
#include "rpc/RpcUdp.h"

#include <cstring>

#include "client/BufferManager.h"
#include "common/FarloLog.h"
#include "rpc/RpcHeader.h"

namespace kvproxy {

namespace {

constexpr uint16_t kDnsPort = 53;

// The reply with room for its header in front: the buffer itself when its head room suffices,
// else a copy.
BufferPtr withHeadroom(const BufferPtr& buffer)
{
    // With 16 header bytes, an offset of 16 lets the header go in place, while an offset of 15
    // leads to a copy.
    if (buffer->offset() >= RpcHeader::kSize) {
        return buffer;
    }
    BufferPtr copy = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(buffer->size()));
    copy->append(buffer->data(), buffer->size());
    return copy;
}

} // namespace

RpcUdp::RpcUdp(const boost::asio::ip::udp::endpoint& destination, DnsHook dnsHook)
    : m_destination(destination), m_dnsHook(std::move(dnsHook))
{
}

size_t RpcUdp::sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& source)
{
    if (m_closed) {
        KV_LOG_ERROR("send message rpc udp failed, rpc udp is close");
        return 0;
    }
    if (!buffer) {
        KV_LOG_ERROR("rpc udp buffer is nullptr");
        return 0;
    }
    // The hook has to run before the header is prepended, because it expects the bare DNS message.
    if (m_destination.port() == kDnsPort && m_dnsHook) {
        m_dnsHook(buffer->data(), buffer->size());
    }
    BufferPtr reply = buffer;
    if (repliesHaveHeader()) {
        reply = withHeadroom(buffer);
        writeReplyHeader(reply->prepend(RpcHeader::kSize), source);
    }
    if (m_send) {
        m_send(reply);
    }
    return 0;
}

void RpcUdp::writeReplyHeader(uint8_t* header, const std::shared_ptr<EndPointAdapter>& source) const
{
    // A DNS answer, or one of unknown origin, names the flow's own destination.
    if (!source || source->port() == kDnsPort || source->ipv4HostOrder() == 0) {
        writeRpcReplyHeader(header, m_destination.port(), m_destination.address().to_v4().to_uint(),
                            RpcHeader::kReplyGameId);
        return;
    }
    writeRpcReplyHeader(header, source->port(), source->ipv4HostOrder(), RpcHeader::kReplyGameId);
}

// The source is ignored and the game id field is 0, where the UDP version writes kReplyGameId.
void RpcIcmp::writeReplyHeader(uint8_t* header, const std::shared_ptr<EndPointAdapter>& /*source*/) const
{
    writeRpcReplyHeader(header, m_destination.port(), m_destination.address().to_v4().to_uint(), 0);
}

size_t RpcUdp::uploadUdp(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint)
{
    std::shared_ptr<Session> session = m_session.lock();
    if (m_closed || !session) {
        KV_LOG_DEBUG("rpc up load udp message failed, share session is released");
        return 0;
    }
    return m_pending.upload(*session, buffer, endpoint);
}

void RpcUdp::startRead()
{
    std::shared_ptr<Session> session = m_session.lock();
    if (m_closed || !session) {
        return;
    }
    m_pending.drain(*session);
}

} // namespace kvproxy
