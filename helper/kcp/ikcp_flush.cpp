// Writing out: acknowledgements, window probes, the duplication control segments, then data that
// is new, timed out or fast-resent, packed into datagrams of at most one MTU (a control segment may
// ride 27 bytes past it). Every datagram leaves through output(), which repeats it `dup` times.
#include <algorithm>
#include <cstring>

#include "kcp/priv/ikcp_cb.h"
#include "kcp/prot/kcp.h"

using namespace kvproxy::kcp;
namespace wire = kvproxy::kcpwire;

namespace {

// The datagram being filled in the block's buffer.
class Packer {
public:
    explicit Packer(ikcpcb* kcp) : m_kcp(kcp) {}

    size_t size() const { return m_size; }
    // Sends what is pending first when `need` more bytes would not fit in the MTU.
    void makeRoom(size_t need)
    {
        if (m_size + need > m_kcp->mtu) {
            flush();
        }
    }
    // Appends one segment; its len is the size of data.
    void put(kvproxy::KcpSegmentHeader header, std::span<const uint8_t> data = {})
    {
        header.len = static_cast<uint32_t>(data.size());
        const size_t need = wire::kOverhead + data.size();
        if (m_size + need > m_kcp->buffer.size()) {
            // Only a segment cut before ikcp_setmtu lowered the MTU can be this large.
            m_kcp->buffer.resize(m_size + need);
        }
        uint8_t* at = kvproxy::writeKcpSegmentHeader(m_kcp->buffer.data() + m_size, header);
        if (!data.empty()) {
            std::memcpy(at, data.data(), data.size());
        }
        m_size += need;
    }
    void flush()
    {
        if (m_size == 0) {
            return;
        }
        output(m_kcp, m_kcp->buffer.data(), m_size);
        m_size = 0;
    }

private:
    ikcpcb* m_kcp;
    size_t m_size = 0;
};

// Appends the duplication control segment the probe bits ask for and sends it with what is pending
// in a datagram of its own; the buffer holds 3 MTUs, so the 27 bytes always fit.
void flushControl(ikcpcb* kcp, Packer& packer, kvproxy::KcpSegmentHeader header)
{
    if ((kcp->probe & kCtlAckOwed) != 0) {
        header.cmd = wire::kCmdCtlAck;
        packer.put(header);
        packer.flush();
        kcp->probe = 0; // a CTL ACK settles the exchange: a push of our own is dropped too
    } else if ((kcp->probe & kCtlPushPending) != 0) {
        const uint8_t options[wire::kCtlPushLen] = {wire::kCtlOptDup, 1, kcp->dup};
        header.cmd = wire::kCmdCtlPush;
        packer.put(header, options);
        packer.flush();
        kcp->probe = kCtlPushPending; // sent again at every flush until the peer's CTL ACK
    } else {
        kcp->probe = 0;
    }
}

// Moves messages from the send queue into the send window, numbering them.
void admitQueued(ikcpcb* kcp, uint16_t wnd)
{
    const uint32_t window = sendWindow(kcp);
    while (timediff(kcp->snd_nxt, kcp->snd_una + window) < 0 && !kcp->snd_queue.empty()) {
        auto it = kcp->snd_queue.begin();
        kcp->snd_buf.splice(kcp->snd_buf.end(), kcp->snd_queue, it);
        Segment& seg = kcp->snd_buf.back();
        seg.header.conv = kcp->conv;
        seg.header.cmd = wire::kCmdPush;
        seg.header.wnd = wnd;
        seg.header.ts = kcp->current;
        seg.header.sn = kcp->snd_nxt++;
        seg.header.una = kcp->rcv_nxt;
        seg.resendts = kcp->current;
        seg.rto = static_cast<uint32_t>(kcp->rx_rto);
        seg.fastack = 0;
        seg.xmit = 0;
    }
}

} // namespace

void ikcp_flush(ikcpcb* kcp)
{
    if (kcp->updated == 0) {
        return;
    }
    const uint32_t current = kcp->current;
    Packer packer(kcp);
    kvproxy::KcpSegmentHeader header;
    header.conv = kcp->conv;
    header.cmd = wire::kCmdAck;
    header.wnd = unusedWindow(kcp);
    header.una = kcp->rcv_nxt;

    // Acknowledgements; the probes and control segments carry the last one's sn and ts.
    for (const auto& [sn, ts] : kcp->acklist) {
        packer.makeRoom(wire::kOverhead);
        header.sn = sn;
        header.ts = ts;
        packer.put(header);
    }
    kcp->acklist.clear();

    scheduleWindowProbe(kcp);
    if ((kcp->probe & kAskSend) != 0) {
        header.cmd = wire::kCmdWask;
        packer.makeRoom(wire::kOverhead);
        packer.put(header);
    }
    if ((kcp->probe & kAskTell) != 0) {
        header.cmd = wire::kCmdWins;
        packer.makeRoom(wire::kOverhead);
        packer.put(header);
    }
    flushControl(kcp, packer, header);

    admitQueued(kcp, header.wnd);

    const uint32_t resendThreshold = kcp->fastresend > 0 ? static_cast<uint32_t>(kcp->fastresend) : 0xffffffffU;
    const uint32_t rtoMin = kcp->nodelay == 0 ? static_cast<uint32_t>(kcp->rx_rto >> 3) : 0;
    uint32_t fastResent = 0;
    bool lost = false;
    for (Segment& seg : kcp->snd_buf) {
        bool send = false;
        if (seg.xmit == 0) {
            send = true;
            ++seg.xmit;
            seg.rto = static_cast<uint32_t>(kcp->rx_rto);
            seg.resendts = current + seg.rto + rtoMin;
        } else if (timediff(current, seg.resendts) >= 0) {
            send = true;
            ++seg.xmit;
            ++kcp->xmit;
            if (kcp->nodelay == 0) {
                seg.rto += std::max(seg.rto, static_cast<uint32_t>(kcp->rx_rto));
            } else {
                const uint32_t step = kcp->nodelay < 2 ? seg.rto : static_cast<uint32_t>(kcp->rx_rto);
                seg.rto += step / 2;
            }
            seg.resendts = current + seg.rto;
            lost = true;
        } else if (seg.fastack >= resendThreshold) {
            if (static_cast<int>(seg.xmit) <= kcp->fastlimit || kcp->fastlimit <= 0) {
                send = true;
                ++seg.xmit;
                seg.fastack = 0;
                seg.resendts = current + seg.rto;
                ++fastResent;
            }
        }
        if (!send) {
            continue;
        }
        seg.header.ts = current;
        seg.header.wnd = header.wnd;
        seg.header.una = kcp->rcv_nxt;
        packer.makeRoom(wire::kOverhead + seg.data.size());
        packer.put(seg.header, seg.data);
        if (seg.xmit >= kcp->dead_link) {
            kcp->state = 0xffffffffU;
        }
    }
    packer.flush();
    shrinkCongestionWindow(kcp, fastResent, resendThreshold, lost);
}
