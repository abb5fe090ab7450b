// One endpoint of a flow as inputs, dispatch, sessions and tunnels share it. This is the small
// form the flow dispatcher and the divert policy need: address, port, protocol, sniffed
// application protocol, divert type, the domain DNS gave for the address, game flag and game id.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace kvproxy {

class EndPointAdapter {
public:
    EndPointAdapter(uint32_t ipv4HostOrder, uint16_t port, uint8_t transportProtocol, std::string divertType,
                    uint8_t tag, uint8_t flag)
        : m_ipv4(ipv4HostOrder), m_port(port), m_transportProtocol(transportProtocol),
          m_divertType(std::move(divertType)), m_tag(tag), m_flag(flag)
    {
    }

    uint32_t ipv4HostOrder() const { return m_ipv4; }
    void setIpv4HostOrder(uint32_t address) { m_ipv4 = address; }
    uint16_t port() const { return m_port; }
    uint8_t transportProtocol() const { return m_transportProtocol; }
    uint8_t tag() const { return m_tag; }
    uint8_t flag() const { return m_flag; }

    uint32_t gameId() const { return m_gameId; }
    void setGameId(uint32_t gameId) { m_gameId = gameId; }

    // The application protocol the first-bytes sniffers found ("http" or "tls"), empty if none.
    std::string domain() const { return m_domain; }
    void setDomain(std::string domain) { m_domain = std::move(domain); }

    std::string divertType() const { return m_divertType; }
    void setDivertType(std::string divertType) { m_divertType = std::move(divertType); }

    // The domain that DNS gave for the address, empty when none is known.
    const std::string& dnsName() const { return m_dnsName; }
    void setDnsName(std::string name) { m_dnsName = std::move(name); }

    uint8_t m_isGame = 0;

private:
    uint32_t m_ipv4;
    uint16_t m_port;
    uint8_t m_transportProtocol;
    std::string m_divertType;
    uint8_t m_tag;
    uint8_t m_flag;
    uint32_t m_gameId = 0;
    std::string m_domain;
    std::string m_dnsName;
};

} // namespace kvproxy
