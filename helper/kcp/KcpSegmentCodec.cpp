// KCP segment reader and writer; see KcpSegmentCodec.h.
#include "kcp/KcpSegmentCodec.h"

#include "kcp/prot/kcp.h"

namespace kvproxy {
namespace {

uint16_t get16(const uint8_t* p)
{
    // The low byte comes first: bytes 0x34, 0x12 read as 0x1234. Assembling by shifts keeps the
    // result independent of the host's byte order and of alignment.
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t get32(const uint8_t* p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint8_t* put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    return p + 2;
}

uint8_t* put32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
    return p + 4;
}

} // namespace

KcpSegmentView readKcpSegment(std::span<const uint8_t> bytes, uint32_t expectedConv)
{
    KcpSegmentView view;
    if (bytes.size() < kcpwire::kOverhead) {
        // The view still has its default status, End, and a zeroed header.
        return view;
    }
    const uint8_t* p = bytes.data();
    KcpSegmentHeader& h = view.header;
    h.conv = get32(p + kcpwire::kOffConv);
    h.cmd = p[kcpwire::kOffCmd];
    h.frg = p[kcpwire::kOffFrg];
    h.wnd = get16(p + kcpwire::kOffWnd);
    h.ts = get32(p + kcpwire::kOffTs);
    h.sn = get32(p + kcpwire::kOffSn);
    h.una = get32(p + kcpwire::kOffUna);
    h.len = get32(p + kcpwire::kOffLen);
    if (h.conv != expectedConv) {
        view.status = KcpSegmentStatus::WrongConv;
        return view;
    }
    const size_t remaining = bytes.size() - kcpwire::kOverhead;
    // Comparing with what remains, rather than adding to len, means a huge len cannot wrap past
    // the check.
    if (h.len > remaining) {
        view.status = KcpSegmentStatus::BadLength;
        return view;
    }
    if (h.cmd < kcpwire::kCmdFirst || h.cmd > kcpwire::kCmdLast) {
        view.status = KcpSegmentStatus::BadCommand;
        return view;
    }
    view.status = KcpSegmentStatus::Ok;
    view.data = bytes.subspan(kcpwire::kOverhead, h.len);
    // With 60 bytes and len 10, data is bytes 24 to 33 and rest is the last 26, enough for another
    // header. The caller passes rest back in until End.
    view.rest = bytes.subspan(kcpwire::kOverhead + h.len);
    return view;
}

std::optional<uint32_t> readKcpConv(std::span<const uint8_t> bytes)
{
    if (bytes.size() < 4) {
        return std::nullopt;
    }
    return get32(bytes.data());
}

uint8_t* writeKcpSegmentHeader(uint8_t* out, const KcpSegmentHeader& header)
{
    // The order of these writes has to match the offsets readKcpSegment uses.
    out = put32(out, header.conv);
    *out++ = header.cmd;
    *out++ = header.frg;
    out = put16(out, header.wnd);
    out = put32(out, header.ts);
    out = put32(out, header.sn);
    out = put32(out, header.una);
    return put32(out, header.len);
}

std::optional<uint8_t> readKcpCtlDup(std::span<const uint8_t> options)
{
    std::optional<uint8_t> dup;
    size_t pos = 0;
    // pos never passes the size, so the subtraction cannot wrap; a single leftover byte ends the
    // walk.
    while (options.size() - pos >= 2) {
        const uint8_t type = options[pos];
        const size_t length = options[pos + 1];
        if (length > options.size() - pos - 2) {
            break; // the entry runs past the segment: read up to it, never beyond
        }
        if (type == kcpwire::kCtlOptDup && length >= 1) {
            // A later entry overwrites an earlier one: 1,1,3,1,1,5 gives 5.
            dup = options[pos + 2];
        }
        pos += 2 + length;
    }
    return dup;
}

} // namespace kvproxy
