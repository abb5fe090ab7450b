// The option record of a data channel (multi-hop, multi-link and multiplexed UDP tunnels): one
// DataChannelProtocol::DataOption message with a setter per field group, a lock that freezes the
// negotiated fields once settled, and marks that live beside the message and are never sent.
#pragma once

#include <cstdint>
#include <string>

#include "multi_hop_session/DataChannelProtocol.pb.h"

namespace kvproxy {

class PbOptionInfo {
public:
    PbOptionInfo() = default;
    virtual ~PbOptionInfo() = default;
    PbOptionInfo(const PbOptionInfo&) = default;
    PbOptionInfo& operator=(const PbOptionInfo&) = default;

    void setConnectId(const std::string& connectId) { m_message.set_connect_id(connectId); }
    void setField2(const std::string& bytes) { m_message.set_relay_data(bytes); }
    void setSrcAddress(const std::string& address, const uint16_t& port);
    void setDstAddress(const std::string& address, const uint16_t& port);
    void setField7(uint32_t value) { m_message.set_channel_id(value); }
    // Stores the value's 8 bytes, least significant first, and sets the field-8 mark.
    void setField8(const uint64_t& value);
    void setField10(bool value) { m_message.set_is_icmp(value); }
    // The empty text keeps the area set before.
    void setArea(const std::string& area);
    void setField14(const uint32_t& value) { m_message.set_session_id(value); }
    void setField20() { m_message.set_udp_no_data_port(true); }
    void setField21() { m_message.set_icmp_no_data_port(true); }
    void setField25(bool value) { m_message.set_via_udp_tunnel(value); }

    // Frozen once the record is locked: these do nothing afterwards.
    void setField9(uint16_t mtu);
    void setField15(bool value);
    void setField17And16(bool useKcp, uint32_t conv);
    void setField22(bool value);
    void setField22And26And16(bool value, uint32_t conv);
    void setField22And27(bool value);

    // Sets field 13 and freezes the fields above for the rest of the record's life.
    void lock();
    void setExtraFlag4() { m_extraFlag4 = true; }
    // Marks the record's link as a fake-TCP one (such a link is made but never opened).
    void setExtraFlag3() { m_extraFlag3 = true; }
    // The node's DNS masquerade port a DNS flow was pointed at (not sent).
    void setExtraFlag2(uint16_t port) { m_dnsMasqPort = port; }
    uint16_t extraFlag2() const { return m_dnsMasqPort; }

    std::string getField8() const { return m_message.scramble_key(); }
    uint32_t getField9() const { return m_message.mtu(); }
    uint32_t getField16() const { return m_message.kcp_conv(); }
    bool getField17() const { return m_message.use_kcp(); }
    bool getField22() const { return m_message.use_udp_tunnel(); }
    bool getField26() const { return m_message.udp_tunnel_kcp(); }
    bool getField27() const { return m_message.udp_tunnel_flag(); }
    bool isLocked() const { return m_locked; }
    bool extraFlag1() const { return m_field8Mark; }
    bool extraFlag3() const { return m_extraFlag3; }
    bool extraFlag4() const { return m_extraFlag4; }

    const DataChannelProtocol::DataOption& message() const { return m_message; }
    // The message alone in protocol-buffer encoding; the lock and the marks are not sent.
    std::string serialize() const { return m_message.SerializeAsString(); }

private:
    DataChannelProtocol::DataOption m_message;
    bool m_locked = false;
    bool m_field8Mark = false;
    bool m_extraFlag3 = false;
    bool m_extraFlag4 = false;
    uint16_t m_dnsMasqPort = 0;
};

} // namespace kvproxy
