/*
 * Turns user id text and a destination into request bytes, and judges the server's answer from the
 * bytes that have arrived. The parsed id goes into writeRequest, and readResponse later reads the
 * start of the stream coming back. No state is kept between calls, so a reader told to wait passes
 * the stream from its first byte again.
 */
#include "session/VlessHeader.h"

#include <algorithm>
#include <cstring>

namespace kvproxy::vless {
namespace {

uint8_t hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return static_cast<uint8_t>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<uint8_t>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<uint8_t>(c - 'A' + 10);
    }
    return 0;
}

} // namespace

UserId parseUserId(std::string_view text)
{
    UserId id{};
    if (text.size() != kUserIdTextSize) {
        return id;
    }
    for (size_t dash : kUserIdDashes) {
        if (text[dash] != '-') {
            return id;
        }
    }
    // The size and dash checks leave at most 32 other characters, so digit / 2 stays within the 16
    // bytes. For "a7" the first digit sets 0xA0 and the second makes it 0xA7.
    size_t digit = 0;
    for (char c : text) {
        if (c == '-') {
            continue;
        }
        const uint8_t value = hexValue(c);
        id[digit / 2] |= static_cast<uint8_t>(digit % 2 == 0 ? value << 4 : value);
        ++digit;
    }
    return id;
}

std::optional<size_t> writeRequest(const UserId& user, const RequestTarget& target, std::span<uint8_t> out)
{
    if (target.hostName.size() > kMaxHostName) {
        return std::nullopt;
    }
    const size_t addressSize =
        !target.hostName.empty() ? 1 + target.hostName.size() : (target.ipv6 ? size_t{16} : size_t{4});
    const size_t size = kRequestFixedSize + addressSize;
    // Both refusals come before the first write, so out is untouched when none is returned.
    if (out.size() < size) {
        return std::nullopt;
    }
    uint8_t* p = out.data();
    *p++ = kVersion;
    std::memcpy(p, user.data(), kUserIdSize);
    p += kUserIdSize;
    *p++ = 0; // no addons
    *p++ = kCommandTcp;
    *p++ = static_cast<uint8_t>(target.port >> 8);
    *p++ = static_cast<uint8_t>(target.port);
    if (!target.hostName.empty()) {
        *p++ = kAddressDomain;
        *p++ = static_cast<uint8_t>(target.hostName.size());
        std::memcpy(p, target.hostName.data(), target.hostName.size());
    } else {
        *p++ = target.ipv6 ? kAddressIpv6 : kAddressIpv4;
        std::memcpy(p, target.address.data(), target.ipv6 ? 16 : 4);
    }
    return size;
}

ResponseView readResponse(std::span<const uint8_t> stream, uint8_t version)
{
    ResponseView view;
    // One byte is enough to refuse a wrong version. With version 0, {0} needs more, {0, 0, 7} is
    // accepted with size 2, and {0, 5} is refused.
    if (!stream.empty() && stream[0] != version) {
        view.status = ResponseView::Status::Refused;
        return view;
    }
    if (stream.size() < kResponseSize) {
        return view;
    }
    if (stream[1] != 0) {
        view.status = ResponseView::Status::Refused;
        return view;
    }
    view.status = ResponseView::Status::Accepted;
    view.size = kResponseSize;
    return view;
}

} // namespace kvproxy::vless
