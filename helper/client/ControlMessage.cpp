// Control message datagrams.
#include "client/ControlMessage.h"

#include <cstring>

namespace kvproxy {

// Converts between a message and its datagram: four type bytes in the host's own order, then the
// payload. Input under four bytes gives nullopt; exactly four gives an empty payload.
std::optional<ControlMessage> parseControlMessage(const uint8_t* data, size_t size)
{
    if (data == nullptr || size < sizeof(uint32_t)) {
        return std::nullopt;
    }
    ControlMessage message;
    // Copied bytewise, as `data` may be unaligned.
    std::memcpy(&message.type, data, sizeof(uint32_t));
    message.payload.assign(reinterpret_cast<const char*>(data) + sizeof(uint32_t), size - sizeof(uint32_t));
    return message;
}

std::string encodeControlMessage(uint32_t type, const std::string& payload)
{
    std::string datagram(sizeof(uint32_t), '\0');
    std::memcpy(datagram.data(), &type, sizeof(uint32_t));
    datagram += payload;
    return datagram;
}

} // namespace kvproxy
