// One endpoint of a captured flow, as inputs, the dispatcher, the divert policy, the message hub,
// sessions and tunnels share it: address (IPv4 or IPv6), port, transport protocol, divert type,
// game id, the sniffed application protocol and the domain DNS gave for the address, and the
// markers the flow managers set. A plain value: copies share nothing that a later change of
// either could affect.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

namespace kvproxy {

class EndPointAdapter {
public:
    enum AddressType : uint8_t { kIpv4 = 0, kIpv6 = 6 };

    // The game id starts as the configured main game id (0 before a start configuration was
    // read); a caller that knows the flow's game sets it afterwards.
    EndPointAdapter(uint32_t ipv4HostOrder, uint16_t port, uint8_t transportProtocol, std::string divertType,
                    uint8_t tag, uint8_t httpFilter);
    EndPointAdapter(const boost::asio::ip::address_v6& ipv6, uint16_t port, uint8_t transportProtocol,
                    std::string divertType, uint8_t tag, uint8_t httpFilter);

    // Set by the constructor; no operation changes it.
    uint8_t addressType() const { return m_addressType; }
    // 0 when the record has no IPv4 address.
    uint32_t ipv4HostOrder() const { return m_hasIpv4 ? m_ipv4 : 0; }
    void setIpv4HostOrder(uint32_t address)
    {
        m_ipv4 = address;
        m_hasIpv4 = true;
    }
    // Installs a dotted IPv4 address (the address type stays). Throws boost::system::system_error
    // for text that is no IPv4 address; nothing changes then.
    void setIpv4Address(const std::string& text);

    // The dotted IPv4 text when the record has an IPv4 address, else the IPv6 text, else "".
    std::string addressText() const;
    // addressText() ":" port, or "" when the record has no address.
    std::string addressPortText() const;

    uint16_t port() const { return m_port; }
    void setPort(uint16_t port) { m_port = port; }
    uint8_t transportProtocol() const { return m_transportProtocol; }
    void setTransportProtocol(uint8_t protocol) { m_transportProtocol = protocol; }
    // The basic-flow marker the flow's sockets are made with.
    uint8_t tag() const { return m_tag; }
    void setTag(uint8_t tag) { m_tag = tag; }
    // The HTTP-filter marker given to the constructor.
    uint8_t flag() const { return m_httpFilter ? 1 : 0; }
    // The HTTP-filter diverter marks the flows it points at its service.
    void setFlag(uint8_t flag) { m_httpFilter = flag != 0; }

    uint32_t gameId() const { return m_gameId; }
    void setGameId(uint32_t gameId) { m_gameId = gameId; }

    // The application protocol the first-bytes sniffers found ("http" or "tls"), empty if none.
    std::string domain() const { return m_domain; }
    void setDomain(std::string domain) { m_domain = std::move(domain); }

    // "local", "tunnel", "cn2", "cn2_download" or an out tag: the control object that carries it.
    std::string divertType() const { return m_divertType; }
    void setDivertType(std::string divertType) { m_divertType = std::move(divertType); }

    // The domain that DNS gave for the address, empty when none is known.
    const std::string& dnsName() const { return m_dnsName; }
    void setDnsName(std::string name) { m_dnsName = std::move(name); }

    // Socket endpoints of the address and port, built anew on each call and kept as the last
    // built one; an earlier endpoint stays valid for whoever holds it.
    boost::asio::ip::udp::endpoint udpEndpoint();
    std::shared_ptr<boost::asio::ip::udp::endpoint> udpEndpointPtr();
    boost::asio::ip::tcp::endpoint tcpEndpoint();
    std::shared_ptr<boost::asio::ip::tcp::endpoint> tcpEndpointPtr();

    // False for every flow of a game whose client mode is 10, and for the divert types "local",
    // "cn2" and "cn2_download" (exact); true otherwise.
    bool goesThroughTunnel() const;

    // Markers the flow managers, diverters and control sessions read and write directly.
    uint8_t m_isGame = 0;
    bool m_cdnOptimizer = false;
    bool m_reservedMark = false;
    bool m_sessionCreated = false;
    uint32_t m_processId = 0;
    std::string m_processName;
    std::string m_hopText;
    std::string m_vlessTag;

private:
    // Builds the endpoint of the address's family into `kept`; an unknown family logs and keeps
    // what was there.
    template <typename Endpoint>
    std::shared_ptr<Endpoint> buildEndpoint(std::shared_ptr<Endpoint>& kept, const char* kind) const;

    uint32_t m_ipv4 = 0;
    bool m_hasIpv4 = false;
    std::shared_ptr<const boost::asio::ip::address_v6> m_ipv6;
    uint16_t m_port;
    uint8_t m_addressType;
    uint8_t m_transportProtocol;
    std::string m_divertType;
    uint8_t m_tag;
    bool m_httpFilter;
    uint32_t m_gameId = 0;
    std::string m_domain;
    std::string m_dnsName;
    std::shared_ptr<boost::asio::ip::udp::endpoint> m_udpEndpoint;
    std::shared_ptr<boost::asio::ip::tcp::endpoint> m_tcpEndpoint;
};

} // namespace kvproxy
