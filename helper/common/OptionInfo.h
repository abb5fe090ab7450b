// The option list a relay tunnel appends to its connect frame: type-length-value entries (one type
// byte, one length byte, the value), back to back with no header, padding or terminator. Built by
// the control sessions, one adder per option type; copied verbatim by the tunnels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvproxy {

class OptionInfo {
public:
    enum Type : uint8_t {
        DestinationAddress = 2, // 16-byte IPv4 socket address
        SecondAddress = 3,      // 16-byte IPv4 socket address
        Option7 = 7,            // 16-bit value, most significant byte first
        Option8 = 8,            // 64-bit flow identifier, least significant byte first
        OutboundTag = 10,       // text, 1 to 255 bytes
        Option11 = 11,          // one byte
        Option12 = 12,          // the byte 1; marks the MTU probe flow
        Option14 = 14,          // one byte
        Option15 = 15,          // the byte 1; UDP flow
        Option16 = 16,          // the byte 1; ICMP flow
    };
    static constexpr size_t socketAddressSize = 16;
    static constexpr size_t maxValueLength = 255;

    OptionInfo() = default;
    virtual ~OptionInfo() = default;

    // Dotted IPv4 text (a dotted quad; text that does not convert gives 255.255.255.255) and
    // port.
    void addDestinationAddress(const std::string& address, uint16_t port);
    // Rewrites the value of the first type-2 entry; does nothing when there is none or the list is
    // malformed.
    void setDestinationAddress(const std::string& address, uint16_t port);
    void addSecondAddress(const std::string& address, uint16_t port);
    // Not added while the probe mark is set.
    void addOption7(uint16_t value);
    void addOption8(const uint64_t& value);
    // Adds nothing for the empty tag. A tag longer than 255 bytes cannot be told in the one-byte
    // length: it is refused with a warning rather than cut. Returns whether the entry was added.
    bool addOutboundTag(const std::string& tag);
    // Not added while the probe mark is set.
    void addOption11(uint8_t value);
    // Sets the probe mark, then adds the entry.
    void addOption12();
    void addOption14(uint8_t value);
    void addOption15();
    void addOption16();

    const uint8_t* data() const noexcept { return m_list.data(); }
    size_t size() const noexcept { return m_list.size(); }
    bool probeMark() const noexcept { return m_probeMark != 0; }

private:
    void addEntry(uint8_t type, const uint8_t* value, uint8_t length);

    std::vector<uint8_t> m_list;
    uint8_t m_probeMark = 0;
};

} // namespace kvproxy
