// One KCP core whose datagrams are recorded instead of sent, and hand-made segments to feed it:
// for tests that look at single steps on the wire.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "kcp/KcpSegmentCodec.h"
#include "kcp/ikcp.h"
#include "kcp/prot/kcp.h"

namespace kvtest {

class KcpCapture {
public:
    explicit KcpCapture(uint32_t conv = 0x11223344) : m_kcp(ikcp_create(conv, this)), m_conv(conv)
    {
        ikcp_setoutput(m_kcp, [](const char* buf, int len, ikcpcb*, void* user) {
            static_cast<KcpCapture*>(user)->m_sent.emplace_back(buf, buf + len);
            return 0;
        });
    }
    ~KcpCapture() { ikcp_release(m_kcp); }
    KcpCapture(const KcpCapture&) = delete;
    KcpCapture& operator=(const KcpCapture&) = delete;

    ikcpcb* kcp() const { return m_kcp; }
    uint32_t conv() const { return m_conv; }
    // Output calls since the last take, repeats included.
    std::vector<std::vector<uint8_t>> take() { return std::exchange(m_sent, {}); }
    int input(const std::vector<uint8_t>& datagram)
    {
        return ikcp_input(m_kcp, reinterpret_cast<const char*>(datagram.data()), static_cast<long>(datagram.size()));
    }

private:
    ikcpcb* m_kcp;
    uint32_t m_conv = 0;
    std::vector<std::vector<uint8_t>> m_sent;
};

// A segment on the wire: the header (len taken from data) followed by data.
inline std::vector<uint8_t> kcpSegment(kvproxy::KcpSegmentHeader header, std::vector<uint8_t> data = {})
{
    header.len = static_cast<uint32_t>(data.size());
    std::vector<uint8_t> bytes(kvproxy::kcpwire::kOverhead);
    kvproxy::writeKcpSegmentHeader(bytes.data(), header);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

inline std::vector<uint8_t> concat(std::vector<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The segments of one datagram, as far as they read cleanly.
inline std::vector<kvproxy::KcpSegmentView> kcpSegments(std::span<const uint8_t> datagram)
{
    std::vector<kvproxy::KcpSegmentView> segments;
    const uint32_t conv = kvproxy::readKcpConv(datagram).value_or(0);
    for (std::span<const uint8_t> rest = datagram;;) {
        kvproxy::KcpSegmentView view = kvproxy::readKcpSegment(rest, conv);
        if (view.status != kvproxy::KcpSegmentStatus::Ok) {
            break;
        }
        rest = view.rest;
        segments.push_back(view);
    }
    return segments;
}

} // namespace kvtest
