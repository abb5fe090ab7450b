// A received datagram: each segment's window and cumulative acknowledgement, then its command
// (data, acknowledgement, window ask or answer, duplication control). Every length was checked by
// readKcpSegment before any data is touched.
#include <new>

#include "kcp/priv/ikcp_cb.h"
#include "kcp/prot/kcp.h"

using namespace kvproxy::kcp;
namespace wire = kvproxy::kcpwire;

namespace {

// Segments below una are acknowledged cumulatively.
void acknowledgeUpTo(ikcpcb* kcp, uint32_t una)
{
    auto it = kcp->snd_buf.begin();
    while (it != kcp->snd_buf.end() && timediff(una, it->header.sn) > 0) {
        it = kcp->snd_buf.erase(it);
    }
}

void acknowledgeOne(ikcpcb* kcp, uint32_t sn)
{
    if (timediff(sn, kcp->snd_una) < 0 || timediff(sn, kcp->snd_nxt) >= 0) {
        return;
    }
    for (auto it = kcp->snd_buf.begin(); it != kcp->snd_buf.end(); ++it) {
        if (sn == it->header.sn) {
            kcp->snd_buf.erase(it);
            break;
        }
        if (timediff(sn, it->header.sn) < 0) {
            break;
        }
    }
}

// An acknowledgement of sn means every unacknowledged segment before sn was skipped once more.
void countSkips(ikcpcb* kcp, uint32_t sn)
{
    if (timediff(sn, kcp->snd_una) < 0 || timediff(sn, kcp->snd_nxt) >= 0) {
        return;
    }
    for (Segment& seg : kcp->snd_buf) {
        if (timediff(sn, seg.header.sn) < 0) {
            break;
        }
        if (sn != seg.header.sn) {
            ++seg.fastack;
        }
    }
}

// Places one data segment in the receive buffer, in sequence order; duplicates and segments outside
// the window are dropped, so the buffer never holds more than the receive window.
void placeData(ikcpcb* kcp, const kvproxy::KcpSegmentHeader& header, std::span<const uint8_t> data)
{
    const uint32_t sn = header.sn;
    if (timediff(sn, kcp->rcv_nxt + kcp->rcv_wnd) >= 0 || timediff(sn, kcp->rcv_nxt) < 0) {
        return;
    }
    auto pos = kcp->rcv_buf.end();
    while (pos != kcp->rcv_buf.begin()) {
        auto prev = std::prev(pos);
        if (prev->header.sn == sn) {
            return; // a repeat
        }
        if (timediff(sn, prev->header.sn) > 0) {
            break;
        }
        pos = prev;
    }
    try {
        Segment seg;
        seg.header = header;
        seg.data.assign(data.begin(), data.end());
        kcp->rcv_buf.insert(pos, std::move(seg));
    } catch (const std::bad_alloc&) {
        return; // not acknowledged again; the peer resends it
    }
    moveReceived(kcp);
}

void inputCtlPush(ikcpcb* kcp, const kvproxy::KcpSegmentHeader& header, std::span<const uint8_t> data)
{
    writeLog(kcp, IKCP_LOG_IN_DATA, "input cmd ctl push: sn=%lu ts=%lu", static_cast<unsigned long>(header.sn),
             static_cast<unsigned long>(header.ts));
    const std::optional<uint8_t> dup = kvproxy::readKcpCtlDup(data);
    if (!dup) {
        return;
    }
    // Adopt the peer's count without announcing it back; the peer only waits for our CTL ACK.
    kcp->dup = *dup == 0 ? wire::kDupMin : (*dup > wire::kDupMax ? wire::kDupMax : *dup);
    kcp->probe |= kCtlAckOwed;
}

} // namespace

int ikcp_input(ikcpcb* kcp, const char* data, long size)
{
    if (data == nullptr || size < static_cast<long>(wire::kOverhead)) {
        return -1;
    }
    writeLog(kcp, IKCP_LOG_INPUT, "[RI] %d bytes", static_cast<int>(size));
    const uint32_t prevUna = kcp->snd_una;
    bool acked = false;
    uint32_t maxAck = 0;
    std::span<const uint8_t> rest(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(size));
    for (;;) {
        const kvproxy::KcpSegmentView view = kvproxy::readKcpSegment(rest, kcp->conv);
        if (view.status == kvproxy::KcpSegmentStatus::End) {
            break;
        }
        if (view.status == kvproxy::KcpSegmentStatus::WrongConv) {
            return -1;
        }
        if (view.status == kvproxy::KcpSegmentStatus::BadLength) {
            return -2;
        }
        if (view.status == kvproxy::KcpSegmentStatus::BadCommand) {
            return -3;
        }
        const kvproxy::KcpSegmentHeader& h = view.header;
        kcp->rmt_wnd = h.wnd;
        acknowledgeUpTo(kcp, h.una);
        shrinkSendBuffer(kcp);
        switch (h.cmd) {
        case wire::kCmdAck:
            if (timediff(kcp->current, h.ts) >= 0) {
                updateRtt(kcp, timediff(kcp->current, h.ts));
            }
            acknowledgeOne(kcp, h.sn);
            shrinkSendBuffer(kcp);
            if (!acked) {
                acked = true;
                maxAck = h.sn;
            } else if (timediff(h.sn, maxAck) > 0) {
                maxAck = h.sn;
            }
            writeLog(kcp, IKCP_LOG_IN_ACK, "input ack: sn=%lu rtt=%ld rto=%ld", static_cast<unsigned long>(h.sn),
                     static_cast<long>(timediff(kcp->current, h.ts)), static_cast<long>(kcp->rx_rto));
            break;
        case wire::kCmdPush:
            writeLog(kcp, IKCP_LOG_IN_DATA, "input psh: sn=%lu ts=%lu", static_cast<unsigned long>(h.sn),
                     static_cast<unsigned long>(h.ts));
            if (timediff(h.sn, kcp->rcv_nxt + kcp->rcv_wnd) < 0) {
                // Acknowledge also what was already received: our earlier ACK may have been lost.
                try {
                    kcp->acklist.emplace_back(h.sn, h.ts);
                } catch (const std::bad_alloc&) {
                }
                if (timediff(h.sn, kcp->rcv_nxt) >= 0) {
                    placeData(kcp, h, view.data);
                }
            }
            break;
        case wire::kCmdWask:
            kcp->probe |= kAskTell;
            writeLog(kcp, IKCP_LOG_IN_PROBE, "input probe");
            break;
        case wire::kCmdWins:
            writeLog(kcp, IKCP_LOG_IN_WINS, "input wins: %lu", static_cast<unsigned long>(h.wnd));
            break;
        case wire::kCmdCtlPush:
            inputCtlPush(kcp, h, view.data);
            break;
        case wire::kCmdCtlAck:
            writeLog(kcp, IKCP_LOG_IN_DATA, "input cmd ctl ack: sn=%lu ts=%lu", static_cast<unsigned long>(h.sn),
                     static_cast<unsigned long>(h.ts));
            kcp->probe &= ~(kCtlPushPending | kCtlAckOwed);
            break;
        default:
            return -3;
        }
        rest = view.rest;
    }
    if (acked) {
        countSkips(kcp, maxAck);
    }
    if (timediff(kcp->snd_una, prevUna) > 0) {
        growCongestionWindow(kcp);
    }
    return 0;
}

namespace kvproxy::kcp {

void shrinkSendBuffer(ikcpcb* kcp)
{
    kcp->snd_una = kcp->snd_buf.empty() ? kcp->snd_nxt : kcp->snd_buf.front().header.sn;
}

} // namespace kvproxy::kcp
