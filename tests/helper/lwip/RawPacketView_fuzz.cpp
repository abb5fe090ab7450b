// The raw packet divert check with any bytes: reading must stay inside them, the decision must
// come back, and a recomputation of the checksums must leave a readable packet readable.
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lwip/LwipManager.h"
#include "lwip/RawPacketView.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto io = std::make_shared<boost::asio::io_context>();
    static auto manager = std::make_shared<kvproxy::LwipManager>(io, 0);
    std::vector<uint8_t> packet(data, data + size);
    std::string reason;
    const auto view = kvproxy::readRawPacket(packet.data(), static_cast<uint32_t>(packet.size()), reason);
    if (view && view->payloadOffset + view->payloadLength > packet.size()) {
        __builtin_trap();
    }
    manager->checkDataHost(packet.data(), static_cast<uint32_t>(packet.size()));
    if (kvproxy::recalcIpChecksums(packet.data(), static_cast<uint32_t>(packet.size())) &&
        !kvproxy::readRawPacket(packet.data(), static_cast<uint32_t>(packet.size()), reason)) {
        __builtin_trap();
    }
    return 0;
}
