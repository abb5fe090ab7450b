// Fuzz target for the VPN mode's address translation: the input as an outgoing and as an incoming
// packet; nothing may be read or written beyond the bytes given.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "lwip/RawPacketView.h"
#include "vpn/NatService.h"

using namespace kvproxy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto io = std::make_shared<boost::asio::io_context>();
    static auto nat = [] {
        auto service = std::make_shared<NatService>(io);
        service->setSnatAddress(0x0200000A);
        return service;
    }();
    std::vector<uint8_t> out(data, data + size);
    nat->modifyUpload(out.data(), out.size(), NAT_SOURCE_ADDRESS);
    std::vector<uint8_t> in(data, data + size);
    nat->modifyDownload(in.data(), in.size());
    recalcIpChecksums(in.data(), static_cast<uint32_t>(in.size()));
    return 0;
}
