// Drives one KCP core with a script of hostile datagrams, clock steps, sends, reads and settings,
// and checks after every step that the block's invariants hold and that everything it outputs is
// well-formed: whole segments of its own conversation, at most one MTU plus a control segment.
//
// Script: byte 0 picks the settings; then operations, each one byte followed by its arguments:
//   0 n(2) bytes(n)  a datagram from the peer (the conversation number is not forced)
//   1 ms             advance the clock and update
//   2 n(2)           send a message of n bytes
//   3                read every complete message (and peek first)
//   4 count          ikcp_setdup
//   5                ikcp_flush
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "helper/kcp/KcpInvariants.h"
#include "kcp/KcpSegmentCodec.h"
#include "kcp/ikcp.h"

namespace {

constexpr uint32_t kConv = 0x04030201;

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

int checkOutput(const char* buf, int len, ikcpcb* kcp, void*)
{
    require(len > 0 && static_cast<uint32_t>(len) <= kcp->mtu + 27);
    std::span<const uint8_t> rest(reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(len));
    while (!rest.empty()) {
        const kvproxy::KcpSegmentView view = kvproxy::readKcpSegment(rest, kConv);
        require(view.status == kvproxy::KcpSegmentStatus::Ok);
        rest = view.rest;
    }
    return 0;
}

class Script {
public:
    Script(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool done() const { return m_pos >= m_size; }
    uint8_t byte() { return done() ? 0 : m_data[m_pos++]; }
    uint16_t word()
    {
        const uint16_t low = byte();
        return static_cast<uint16_t>(low | (byte() << 8));
    }
    std::span<const uint8_t> take(size_t n)
    {
        n = std::min(n, m_size - m_pos);
        std::span<const uint8_t> bytes(m_data + m_pos, n);
        m_pos += n;
        return bytes;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Script script(data, size);
    ikcpcb* kcp = ikcp_create(kConv, nullptr);
    ikcp_setoutput(kcp, checkOutput);
    const uint8_t settings = script.byte();
    if ((settings & 1) != 0) {
        ikcp_nodelay(kcp, 1, 3, 1, 1);
    }
    if ((settings & 2) != 0) {
        ikcp_setmtu(kcp, 50 + (settings >> 2) * 8);
    }
    uint32_t now = 0xFFFFF000U; // the clock wraps within a long script
    std::vector<char> scratch(4096);
    while (!script.done()) {
        switch (script.byte() % 6) {
        case 0: {
            const std::span<const uint8_t> datagram = script.take(script.word());
            ikcp_input(kcp, reinterpret_cast<const char*>(datagram.data()), static_cast<long>(datagram.size()));
            break;
        }
        case 1:
            now += script.byte();
            ikcp_update(kcp, now);
            require(static_cast<int32_t>(ikcp_check(kcp, now) - now) >= 0);
            break;
        case 2: {
            const uint16_t n = script.word();
            scratch.resize(std::max<size_t>(scratch.size(), n));
            ikcp_send(kcp, scratch.data(), n);
            break;
        }
        case 3:
            for (int peek = ikcp_peeksize(kcp); peek >= 0; peek = ikcp_peeksize(kcp)) {
                if (scratch.size() < static_cast<size_t>(peek)) {
                    scratch.resize(static_cast<size_t>(peek));
                }
                require(ikcp_recv(kcp, scratch.data(), -static_cast<int>(scratch.size())) == peek);
                require(ikcp_recv(kcp, scratch.data(), static_cast<int>(scratch.size())) == peek);
            }
            break;
        case 4:
            ikcp_setdup(kcp, script.byte());
            break;
        default:
            ikcp_flush(kcp);
            break;
        }
        require(kvtest::kcpInvariantViolation(kcp).empty());
    }
    ikcp_release(kcp);
    return 0;
}
