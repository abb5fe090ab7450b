// Setters of kvproxy::PbOptionInfo, the frozen ones guarded by the lock.
#include "common/PbOptionInfo.h"

namespace kvproxy {

// Fills one protocol-buffer message field group by field group. Setters that test m_locked
// silently do nothing after lock(), so negotiated values must be set before it; the address, area
// and field-8 setters work at any time. Some setters write the same fields, and there the last
// call wins.
void PbOptionInfo::setSrcAddress(const std::string& address, const uint16_t& port)
{
    m_message.set_src_ip(address);
    m_message.set_src_port(port);
}

void PbOptionInfo::setDstAddress(const std::string& address, const uint16_t& port)
{
    m_message.set_dst_ip(address);
    m_message.set_dst_port(port);
}

void PbOptionInfo::setField8(const uint64_t& value)
{
    std::string bytes(8, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(value >> (8 * i));
    }
    m_message.set_scramble_key(bytes);
    // Set for the value 0 too, so the mark tells that the field was set, not what it holds.
    m_field8Mark = true;
}

void PbOptionInfo::setArea(const std::string& area)
{
    if (!area.empty()) {
        m_message.set_area(area);
    }
}

void PbOptionInfo::setField9(uint16_t mtu)
{
    if (!m_locked) {
        m_message.set_mtu(mtu);
    }
}

void PbOptionInfo::setField15(bool value)
{
    if (!m_locked) {
        m_message.set_kcp_fully(value);
    }
}

void PbOptionInfo::setField17And16(bool useKcp, uint32_t conv)
{
    if (!m_locked) {
        m_message.set_use_kcp(useKcp);
        // The same field that setField22And26And16 writes: one conversation number serves both.
        m_message.set_kcp_conv(conv);
    }
}

void PbOptionInfo::setField22(bool value)
{
    if (!m_locked) {
        m_message.set_use_udp_tunnel(value);
    }
}

void PbOptionInfo::setField22And26And16(bool value, uint32_t conv)
{
    if (!m_locked) {
        m_message.set_use_udp_tunnel(value);
        m_message.set_udp_tunnel_kcp(value);
        m_message.set_kcp_conv(conv);
    }
}

// Leaves udp_tunnel_kcp and kcp_conv as an earlier call set them.
void PbOptionInfo::setField22And27(bool value)
{
    if (!m_locked) {
        m_message.set_use_udp_tunnel(value);
        m_message.set_udp_tunnel_flag(value);
    }
}

void PbOptionInfo::lock()
{
    // The message's own flag goes out with serialize(); the setters here test only m_locked.
    m_message.set_locked(true);
    m_locked = true;
}

} // namespace kvproxy
