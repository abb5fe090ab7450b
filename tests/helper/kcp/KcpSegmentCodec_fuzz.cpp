// Walks a datagram with the segment reader the way ikcp_input does: every segment it hands out lies
// inside the input, its data is exactly len bytes, the rest follows it, and writing its header back
// gives the bytes it was read from. The CTL option walk runs over every segment's data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "kcp/KcpSegmentCodec.h"

namespace {

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> input(data, size);
    const uint32_t conv = kvproxy::readKcpConv(input).value_or(0);
    std::span<const uint8_t> rest = input;
    for (;;) {
        const kvproxy::KcpSegmentView view = kvproxy::readKcpSegment(rest, conv);
        if (view.status != kvproxy::KcpSegmentStatus::Ok) {
            require(view.data.empty() && view.rest.empty());
            require(view.status != kvproxy::KcpSegmentStatus::End || rest.size() < 24);
            break;
        }
        require(view.header.conv == conv);
        require(view.data.size() == view.header.len);
        require(view.data.data() == rest.data() + 24);
        require(view.rest.data() == view.data.data() + view.data.size());
        require(view.rest.size() == rest.size() - 24 - view.header.len);
        uint8_t header[24];
        require(kvproxy::writeKcpSegmentHeader(header, view.header) == header + 24);
        require(std::memcmp(header, rest.data(), 24) == 0);
        if (const auto dup = kvproxy::readKcpCtlDup(view.data)) {
            require(view.data.size() >= 3);
        }
        rest = view.rest;
    }
    // Another conversation is refused before anything else is looked at.
    if (size >= 24) {
        require(kvproxy::readKcpSegment(input, conv + 1).status == kvproxy::KcpSegmentStatus::WrongConv);
    }
    return 0;
}
