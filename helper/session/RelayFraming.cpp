/*
 * Converts between a flow's endpoint or login data and the structures the relay framing code reads
 * and writes. On the way out, session id and token become connect fields, those fields become a
 * frame in a pooled buffer, and an endpoint becomes a datagram address. On the way back, a
 * datagram's source address becomes an endpoint that carries the flow's own labels. The functions
 * keep no state between calls.
 */
#include "session/RelayFraming.h"

#include <algorithm>
#include <cstring>

#include <boost/asio/ip/address_v6.hpp>

#include "client/BufferManager.h"
#include "common/ClientConfigure.h"

namespace kvproxy {

relay::ConnectFields sessionFields(uint32_t sessionId, const BufferPtr& token)
{
    relay::ConnectFields fields;
    fields.sessionId = sessionId;
    // A longer token is cut to the field's size; a shorter or null one leaves the remaining bytes
    // as ConnectFields set them.
    if (token) {
        std::memcpy(fields.token.data(), token->data(), std::min(fields.token.size(), token->size()));
    }
    return fields;
}

BufferPtr connectFrame(const relay::ConnectFields& fields)
{
    BufferPtr buffer = Singleton<BufferManager>::instance()->allocateFrame();
    const auto size = relay::writeConnectHeader(fields, {buffer->data(), buffer->capacity() - buffer->offset()});
    // Callers must check for a null buffer, the result when no header could be written.
    if (!size) {
        return BufferPtr();
    }
    buffer->setSize(*size);
    return buffer;
}

relay::DatagramAddress datagramAddress(const EndPointAdapter& endpoint, bool loopback)
{
    relay::DatagramAddress address;
    address.port = endpoint.port();
    if (loopback) {
        address.bytes = {127, 0, 0, 1};
        return address;
    }
    if (endpoint.addressType() == EndPointAdapter::kIpv6) {
        boost::system::error_code error;
        const auto v6 = boost::asio::ip::make_address_v6(endpoint.addressText(), error);
        address.ipv6 = true;
        // Text that does not parse leaves the address bytes at their default, still marked IPv6.
        if (!error) {
            const auto bytes = v6.to_bytes();
            std::memcpy(address.bytes.data(), bytes.data(), bytes.size());
        }
        return address;
    }
    const uint32_t ipv4 = endpoint.ipv4HostOrder();
    // Highest byte first: 0xC0A80102 gives 192, 168, 1, 2.
    address.bytes = {static_cast<uint8_t>(ipv4 >> 24), static_cast<uint8_t>(ipv4 >> 16),
                     static_cast<uint8_t>(ipv4 >> 8), static_cast<uint8_t>(ipv4)};
    return address;
}

std::shared_ptr<EndPointAdapter> datagramSource(const relay::DatagramAddress& source, const EndPointAdapter& flow)
{
    std::shared_ptr<EndPointAdapter> endpoint;
    if (source.ipv6) {
        boost::asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), source.bytes.data(), bytes.size());
        endpoint = std::make_shared<EndPointAdapter>(boost::asio::ip::address_v6(bytes), source.port,
                                                     flow.transportProtocol(), flow.divertType(), flow.tag(), 0);
    } else {
        // Widened before shifting, since 192 << 24 would overflow a signed int.
        const uint32_t ipv4 = (uint32_t{source.bytes[0]} << 24) | (uint32_t{source.bytes[1]} << 16) |
                              (uint32_t{source.bytes[2]} << 8) | source.bytes[3];
        endpoint = std::make_shared<EndPointAdapter>(ipv4, source.port, flow.transportProtocol(), flow.divertType(),
                                                     flow.tag(), 0);
    }
    endpoint->setGameId(flow.gameId());
    return endpoint;
}

std::string dnsTagFor(const EndPointAdapter& destination, uint32_t gameId)
{
    const std::string tag = destination.divertType();
    const std::string& area = Singleton<ClientConfigure>::instance()->getGameConfig(gameId).m_gameArea;
    // Only the tag "tunnel" gives way to a non-empty game area; other tags pass unchanged.
    return tag == "tunnel" && !area.empty() ? area : tag;
}

} // namespace kvproxy
