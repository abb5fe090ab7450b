// Flow endpoint record: address texts, socket endpoints, tunnel test.
#include "client/EndPointAdapter.h"

#include <boost/asio/ip/address_v4.hpp>

#include "common/ClientConfigure.h"
#include "common/FarloLog.h"

namespace kvproxy {

namespace {

// Read from the shared configuration each time it is called. The constructors call it once per
// record, so a record keeps the id that was configured when it was made, and a later configuration
// change reaches it only through setGameId().
uint32_t mainGameId()
{
    return Singleton<ClientConfigure>::instance()->m_gameId;
}

} // namespace

// m_ipv6 stays null in a record made here. The filter argument is reduced to a bool, so a value
// such as 4 comes back from flag() as 1.
EndPointAdapter::EndPointAdapter(uint32_t ipv4HostOrder, uint16_t port, uint8_t transportProtocol,
                                 std::string divertType, uint8_t tag, uint8_t httpFilter)
    : m_ipv4(ipv4HostOrder), m_hasIpv4(true), m_port(port), m_addressType(kIpv4),
      m_transportProtocol(transportProtocol), m_divertType(std::move(divertType)), m_tag(tag),
      m_httpFilter(httpFilter != 0), m_gameId(mainGameId())
{
}

// m_hasIpv4 stays false, so ipv4HostOrder() gives 0 until an IPv4 address is set. The IPv6 address
// sits behind a pointer to const, which lets copies of the record share it without one changing it
// for the other.
EndPointAdapter::EndPointAdapter(const boost::asio::ip::address_v6& ipv6, uint16_t port, uint8_t transportProtocol,
                                 std::string divertType, uint8_t tag, uint8_t httpFilter)
    : m_ipv6(std::make_shared<const boost::asio::ip::address_v6>(ipv6)), m_port(port), m_addressType(kIpv6),
      m_transportProtocol(transportProtocol), m_divertType(std::move(divertType)), m_tag(tag),
      m_httpFilter(httpFilter != 0), m_gameId(mainGameId())
{
}

void EndPointAdapter::setIpv4Address(const std::string& text)
{
    // Parsing comes before the store, so text that throws here leaves both the old address and
    // m_hasIpv4 as they were.
    const boost::asio::ip::address_v4 address = boost::asio::ip::make_address_v4(text); // throws
    setIpv4HostOrder(address.to_uint());
}

std::string EndPointAdapter::addressText() const
{
    // The IPv4 address wins when both are present, which happens once an IPv4 address is set on a
    // record made from IPv6. buildEndpoint() goes by m_addressType instead and still uses the IPv6
    // address of such a record.
    if (m_hasIpv4) {
        return boost::asio::ip::address_v4(m_ipv4).to_string();
    }
    if (m_ipv6) {
        return m_ipv6->to_string();
    }
    return std::string();
}

std::string EndPointAdapter::addressPortText() const
{
    const std::string address = addressText();
    return address.empty() ? address : address + ":" + std::to_string(m_port);
}

template <typename Endpoint>
std::shared_ptr<Endpoint> EndPointAdapter::buildEndpoint(std::shared_ptr<Endpoint>& kept, const char* kind) const
{
    if (m_addressType == kIpv4) {
        // A new object replaces the pointer in `kept`; the old endpoint is not modified, so
        // holders of an earlier result keep their values.
        kept = std::make_shared<Endpoint>(boost::asio::ip::address_v4(m_ipv4), m_port);
    } else if (m_addressType == kIpv6 && m_ipv6) {
        kept = std::make_shared<Endpoint>(*m_ipv6, m_port);
    } else {
        KV_LOG_ERROR("unrecognise %s ip address type:%u", kind, m_addressType);
    }
    // After the logged branch this is the endpoint of an earlier call, or null if none was ever
    // built.
    return kept;
}

std::shared_ptr<boost::asio::ip::udp::endpoint> EndPointAdapter::udpEndpointPtr()
{
    return buildEndpoint(m_udpEndpoint, "udp");
}

boost::asio::ip::udp::endpoint EndPointAdapter::udpEndpoint()
{
    std::shared_ptr<boost::asio::ip::udp::endpoint> endpoint = udpEndpointPtr();
    // Without an endpoint the caller gets a default-constructed one, the unspecified address with
    // port 0, rather than an exception.
    return endpoint ? *endpoint : boost::asio::ip::udp::endpoint();
}

std::shared_ptr<boost::asio::ip::tcp::endpoint> EndPointAdapter::tcpEndpointPtr()
{
    return buildEndpoint(m_tcpEndpoint, "tcp");
}

boost::asio::ip::tcp::endpoint EndPointAdapter::tcpEndpoint()
{
    std::shared_ptr<boost::asio::ip::tcp::endpoint> endpoint = tcpEndpointPtr();
    return endpoint ? *endpoint : boost::asio::ip::tcp::endpoint();
}

bool EndPointAdapter::goesThroughTunnel() const
{
    // The mode is looked up by the record's own game id at each call, so setGameId() can change
    // the answer. Mode 10 is decided first and overrides the divert type.
    if (Singleton<ClientConfigure>::instance()->getGameConfig(m_gameId).m_mode == 10) {
        return false;
    }
    // Any other text, the empty one included, counts as tunnelled.
    return m_divertType != "local" && m_divertType != "cn2" && m_divertType != "cn2_download";
}

} // namespace kvproxy
