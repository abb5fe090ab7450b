// Entry encoding of kvproxy::OptionInfo.
#include "common/OptionInfo.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "common/FarloLog.h"
#include "common/ip/IPv4Addr.h"

namespace kvproxy {

namespace {

using SocketAddress = std::array<uint8_t, OptionInfo::socketAddressSize>;

// BSD sockaddr_in layout: length byte 0, family 2, port and address in network order, 8 zeros.
SocketAddress socketAddress(const std::string& address, uint16_t port)
{
    // Zero-filled, which already settles byte 0 and the last 8 bytes.
    SocketAddress bytes{};
    bytes[1] = 2;
    // High byte first: port 8080 (0x1F90) is stored as 1F 90.
    bytes[2] = static_cast<uint8_t>(port >> 8);
    bytes[3] = static_cast<uint8_t>(port);
    // The engine's one IPv4 text reader; a text it does not take gives 255.255.255.255, as the
    // connect option format has it.
    const uint32_t ip = htonl(IPv4::readAddress(address).value_or(0xFFFFFFFFu));
    std::memcpy(bytes.data() + 4, &ip, sizeof ip);
    return bytes;
}

} // namespace

// The length byte counts the value alone, so an entry takes length + 2 bytes. The value must not
// point into m_list, whose storage may move while the entry is appended.
void OptionInfo::addEntry(uint8_t type, const uint8_t* value, uint8_t length)
{
    m_list.push_back(type);
    m_list.push_back(length);
    m_list.insert(m_list.end(), value, value + length);
}

void OptionInfo::addDestinationAddress(const std::string& address, uint16_t port)
{
    const SocketAddress bytes = socketAddress(address, port);
    addEntry(DestinationAddress, bytes.data(), socketAddressSize);
}

// Overwrites in place, so the list keeps its size and the entries their order.
void OptionInfo::setDestinationAddress(const std::string& address, uint16_t port)
{
    const SocketAddress bytes = socketAddress(address, port);
    // The whole list is walked, whatever its length; an entry running past the end stops the walk.
    size_t pos = 0;
    // pos never passes the end, so the subtraction cannot wrap; fewer than 2 bytes left cannot
    // hold an entry header.
    while (m_list.size() - pos >= 2) {
        const uint8_t type = m_list[pos];
        const size_t length = m_list[pos + 1];
        // In a 22-byte list holding a 2-byte option 7 and then an address, the second entry starts
        // at 4 and 22 - 4 - 2 = 16 bytes remain, just enough for its value.
        if (m_list.size() - pos - 2 < length) {
            return;
        }
        if (type == DestinationAddress) {
            // The smaller of the two lengths keeps the copy inside both the entry and the 16
            // source bytes.
            std::memcpy(m_list.data() + pos + 2, bytes.data(), std::min(length, bytes.size()));
            return;
        }
        pos += 2 + length;
    }
}

void OptionInfo::addSecondAddress(const std::string& address, uint16_t port)
{
    const SocketAddress bytes = socketAddress(address, port);
    addEntry(SecondAddress, bytes.data(), socketAddressSize);
}

void OptionInfo::addOption7(uint16_t value)
{
    // Only the mark's state at this moment counts: an entry added before addOption12 stays in the
    // list.
    if (m_probeMark != 0) {
        return;
    }
    const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    addEntry(Option7, bytes, sizeof bytes);
}

void OptionInfo::addOption8(const uint64_t& value)
{
    uint8_t bytes[8];
    for (size_t i = 0; i < sizeof bytes; ++i) {
        // Lowest byte first, the reverse of option 7: 0x0102 is stored as 02 01 and six zeros.
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    addEntry(Option8, bytes, sizeof bytes);
}

bool OptionInfo::addOutboundTag(const std::string& tag)
{
    if (tag.empty()) {
        return false;
    }
    if (tag.size() > maxValueLength) {
        KV_LOG_WARN("outbound tag of %zu bytes does not fit a connect option, not sent", tag.size());
        return false;
    }
    // The cast loses nothing, as longer tags were refused above.
    addEntry(OutboundTag, reinterpret_cast<const uint8_t*>(tag.data()), static_cast<uint8_t>(tag.size()));
    return true;
}

void OptionInfo::addOption11(uint8_t value)
{
    if (m_probeMark != 0) {
        return;
    }
    addEntry(Option11, &value, 1);
}

void OptionInfo::addOption12()
{
    // No method resets the mark, so options 7 and 11 stay shut out from here on.
    m_probeMark = 1;
    const uint8_t one = 1;
    addEntry(Option12, &one, 1);
}

void OptionInfo::addOption14(uint8_t value)
{
    addEntry(Option14, &value, 1);
}

void OptionInfo::addOption15()
{
    const uint8_t one = 1;
    addEntry(Option15, &one, 1);
}

void OptionInfo::addOption16()
{
    const uint8_t one = 1;
    addEntry(Option16, &one, 1);
}

} // namespace kvproxy
