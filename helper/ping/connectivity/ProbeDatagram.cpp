// The probe datagram (see the header).
#include "ping/connectivity/ProbeDatagram.h"

#include <algorithm>
#include <chrono>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/MD5.h"

namespace proxyPing {

// Builds scrambled probe datagrams and checks the replies to them. encodeProbe frames a payload
// and scrambles it in place; checkProbeReply applies the same XOR to a copy of the reply, parses
// the JSON and compares the time. The key comes from kind, length and identity, so a reply is
// readable only when all three equal those the sender used.
void scrambleProbe(uint8_t kind, uint16_t length, uint8_t* data, size_t available, const ProbeIdentity& identity)
{
    const uint8_t high = static_cast<uint8_t>(length >> 8);
    const uint8_t low = static_cast<uint8_t>(length);
    // For kind 4 and length 40 (0x0028) the block is 5D 04 00 28, the eight identity bytes, then
    // 04 00 28 6E.
    uint8_t block[16] = {0x5D, kind, high, low};
    std::copy(identity.bytes, identity.bytes + 8, block + 4);
    block[12] = kind;
    block[13] = high;
    block[14] = low;
    block[15] = 0x6E;
    const kvproxy::MD5 key(block, sizeof block);
    // Only the XOR is cut to the available bytes. The key above still comes from the full length,
    // so a shorter buffer gets the same key stream.
    const size_t n = std::min<size_t>(length, available);
    for (size_t i = 0; i < n; ++i) {
        data[i] ^= key.digest()[i % 16];
    }
}

std::string connectivityRequest(uint32_t time, const std::string& ip)
{
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writer.StartObject();
    writer.Key("time");
    writer.Uint(time);
    writer.Key("ip");
    writer.String(ip.c_str(), static_cast<rapidjson::SizeType>(ip.size()));
    writer.EndObject();
    return text.GetString();
}

std::vector<uint8_t> encodeProbe(uint8_t kind, const std::string& payload, const ProbeIdentity& identity)
{
    // The header has two bytes for the length, so a payload of 70000 bytes is cut to 65535.
    const uint16_t length = static_cast<uint16_t>(std::min<size_t>(payload.size(), 0xFFFF));
    std::vector<uint8_t> datagram(kProbeHeaderSize + length);
    const uint8_t header[kProbeHeaderSize] = {
        0x00, 0x6E, 0x5D, kind, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    std::copy(header, header + kProbeHeaderSize, datagram.begin());
    std::copy(payload.begin(), payload.begin() + length, datagram.begin() + kProbeHeaderSize);
    scrambleProbe(kind, length, datagram.data() + kProbeHeaderSize, length, identity);
    return datagram;
}

ProbeReply checkProbeReply(const uint8_t* reply, size_t size, uint16_t requestLength, uint32_t time,
                           const ProbeIdentity& identity)
{
    std::string plain(reinterpret_cast<const char*>(reply), size);
    // The key needs the request's length, not the reply's size: the answer was scrambled with the
    // former.
    scrambleProbe(kProbeConnectivity, requestLength, reinterpret_cast<uint8_t*>(plain.data()), plain.size(), identity);
    size_t start = 0;
    if (plain.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        start = 3;
    }
    rapidjson::Document document;
    document.Parse(plain.data() + start, plain.size() - start);
    if (document.HasParseError() || !document.IsObject()) {
        return ProbeReply::NotObject;
    }
    const auto member = document.FindMember("time");
    // Anything but an unsigned 32-bit number counts as 0: for a request sent at 7, a "time" of -5,
    // of "7" in quotes or none at all gives WrongTime.
    const uint32_t echoed = member != document.MemberEnd() && member->value.IsUint() ? member->value.GetUint() : 0;
    return echoed == time ? ProbeReply::Match : ProbeReply::WrongTime;
}

uint32_t probeTime()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    // The cast wraps about every 49.7 days (2^32 ms). Replies are compared for equality only, so
    // the wrap needs no handling.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

} // namespace proxyPing
