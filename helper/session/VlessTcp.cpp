/*
 * Fits the VLESS header functions into the relay tunnel's connect and reply steps. The user id is
 * parsed once at construction; the connect header is then built from it and the flow's endpoint or
 * host name. Incoming bytes go through readResponse, and its verdict is translated into the
 * relay's own reply type.
 */
#include "session/VlessTcp.h"

#include "client/BufferManager.h"
#include "common/Singleton.h"

namespace kvproxy {

VlessTcp::VlessTcp(const OptionInfo& options, const EndPointAdapter& endpoint, const std::string& userIdText,
                   uint32_t sessionId, BufferPtr token, DirectSocketSettings settings)
    : TunnelTcp(options, endpoint, sessionId, std::move(token), std::move(settings)),
      m_userId(vless::parseUserId(userIdText))
{
}

BufferPtr VlessTcp::buildConnectHeader() const
{
    vless::RequestTarget target;
    target.port = m_endpoint.port();
    // Only a view of m_hostName, which outlives the call. When it is not empty, writeRequest
    // ignores the address filled in below.
    target.hostName = m_hostName;
    if (m_endpoint.addressType() == EndPointAdapter::kIpv6) {
        target.ipv6 = true;
        EndPointAdapter endpoint = m_endpoint; // builds its socket endpoint on a copy
        target.address = endpoint.tcpEndpoint().address().to_v6().to_bytes();
    } else {
        // The shifts put the highest byte first whatever the machine's byte order: 0x0A000001
        // becomes 10, 0, 0, 1.
        const uint32_t address = m_endpoint.ipv4HostOrder();
        target.address = {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                          static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    }
    BufferPtr buffer = Singleton<BufferManager>::instance()->allocateFrame();
    // The span ends at the buffer's capacity, so a request that does not fit gives a null buffer
    // instead of a cut header.
    const auto size = vless::writeRequest(m_userId, target, {buffer->data(), buffer->capacity() - buffer->offset()});
    if (!size) {
        return BufferPtr();
    }
    buffer->setSize(*size);
    return buffer;
}

relay::ReplyView VlessTcp::readReply(std::span<const uint8_t> stream) const
{
    const vless::ResponseView response = vless::readResponse(stream, m_version);
    relay::ReplyView reply;
    reply.size = response.size;
    switch (response.status) {
    case vless::ResponseView::Status::Accepted:
        reply.status = relay::ReplyView::Status::Accepted;
        break;
    case vless::ResponseView::Status::Refused:
        reply.status = relay::ReplyView::Status::Refused;
        // A refusal can come from the version byte alone, so the second byte may not be there yet:
        // {1} gives code 0, {0, 5} gives code 5.
        reply.code = stream.size() > 1 ? stream[1] : 0;
        break;
    case vless::ResponseView::Status::NeedMore:
        reply.status = relay::ReplyView::Status::NeedMore;
        break;
    }
    return reply;
}

} // namespace kvproxy
