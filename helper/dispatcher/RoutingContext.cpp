// Building the routing context of a flow (stream form for TCP, packet form for UDP and ICMP) and
// of a single packet under deep check.
#include "dispatcher/RoutingContext.h"

#include "client/EndPointAdapter.h"
#include "common/FarloLog.h"
#include "dns/dnsParser.h"
#include "domainmatch/HostName.h"

namespace dispatcher {
namespace {

constexpr uint16_t kDnsPort = 53;
constexpr uint32_t kUdp = 17;

std::vector<uint8_t> bytesOf(const PacketBufferPtr& buffer)
{
    if (!buffer) {
        return {};
    }
    return std::vector<uint8_t>(buffer->data(), buffer->data() + buffer->size());
}

// The name asked by a DNS query, or "" for anything that is not a well-formed query.
std::string questionName(const std::vector<uint8_t>& message)
{
    const kvproxy::DnsParser parser;
    const auto length = static_cast<uint32_t>(message.size());
    if (!parser.isValidPacket(message.data(), length) || (message[2] & 0x80) != 0) {
        return {};
    }
    const kvproxy::DnsMessage decoded = parser.decode(message.data(), length);
    return decoded.isQuery ? decoded.domain : std::string();
}

} // namespace

RoutingContext::RoutingContext(const std::shared_ptr<kvproxy::EndPointAdapter>& remote, const std::string& host,
                               const PacketBufferPtr& packet, uint32_t ordinal)
    : kind(1), payload(packet), payloadBytes(bytesOf(packet)), packetCount(static_cast<int32_t>(ordinal))
{
    if (remote) {
        tuple.dstIp = remote->ipv4HostOrder();
        tuple.dstPort = remote->port();
    }
    if (!host.empty()) {
        this->host = Router::NormalizeHostName(host);
    }
}

RoutingContextPtr CreateRoutingContext(const std::shared_ptr<kvproxy::EndPointAdapter>& src,
                                       const std::shared_ptr<kvproxy::EndPointAdapter>& dst,
                                       const PacketBufferPtr& payload, const std::string& host)
{
    if (!dst) {
        KV_LOG_WARN("CreateRoutingContext, but dst ep is nullptr");
        return nullptr;
    }
    auto context = std::make_shared<RoutingContext>();
    context->isGame = dst->m_isGame;
    context->gameId = dst->gameId();
    context->tuple.srcIp = src ? src->ipv4HostOrder() : 0;
    context->tuple.srcPort = src ? src->port() : 0;
    context->tuple.dstIp = dst->ipv4HostOrder();
    context->tuple.dstPort = dst->port();
    context->tuple.protocol = dst->transportProtocol();
    context->payload = payload;

    // ICMP (1) and UDP (17) take the packet form; everything else is a stream.
    const bool packetForm = (context->tuple.protocol & ~0x10u) == 1;
    if (!packetForm) {
        context->appProtocol = dst->domain();
        context->host = Router::NormalizeHostName(host);
        return context;
    }
    if (payload && context->tuple.dstPort == kDnsPort && context->tuple.protocol == kUdp) {
        context->payloadBytes = bytesOf(payload);
        context->host = Router::NormalizeHostName(questionName(context->payloadBytes));
        return context;
    }
    context->host = Router::NormalizeHostName(host);
    return context;
}

} // namespace dispatcher
