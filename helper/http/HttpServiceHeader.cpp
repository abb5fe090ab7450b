/*
 * Decodes the fixed-size service header by byte offset, after one length check that covers every
 * later access, and joins the numbers byte by byte, most significant first, so the host's byte
 * order does not matter.
 */
#include "http/HttpServiceHeader.h"

#include <cstring>

namespace kvproxy {

std::optional<HttpServiceHeader> readHttpServiceHeader(const uint8_t* bytes, size_t length)
{
    if (bytes == nullptr || length < HttpServiceHeader::kSize) {
        return std::nullopt;
    }
    HttpServiceHeader header;
    const void* end = std::memchr(bytes, 0, HttpServiceHeader::kActionSize);
    const size_t actionLength =
        end != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(end) - bytes) : HttpServiceHeader::kActionSize;
    header.action.assign(reinterpret_cast<const char*>(bytes), actionLength);
    header.address = static_cast<uint32_t>(bytes[32]) << 24 | static_cast<uint32_t>(bytes[33]) << 16 |
                     static_cast<uint32_t>(bytes[34]) << 8 | static_cast<uint32_t>(bytes[35]);
    // Bytes 0x1F 0x90 give 0x1F90, port 8080.
    header.port = static_cast<uint16_t>(bytes[50] << 8 | bytes[51]);
    return header;
}

} // namespace kvproxy
