// The application side of a conversation: messages cut into fragments on their way into the send
// queue, and fragments joined again on their way out of the receive queue.
#include <algorithm>
#include <cstring>
#include <new>

#include "kcp/priv/ikcp_cb.h"

using namespace kvproxy::kcp;

namespace {

// Walks the fragments of the message at the front of the receive queue: its size, or -1 while it
// is incomplete. ikcp_recv joins exactly the segments this walk counts, so the two never disagree
// whatever fragment numbers a peer sent.
int frontMessageSize(const ikcpcb* kcp, size_t* segments)
{
    if (kcp->rcv_queue.empty()) {
        return -1;
    }
    const Segment& first = kcp->rcv_queue.front();
    if (first.header.frg != 0 && kcp->rcv_queue.size() < static_cast<size_t>(first.header.frg) + 1) {
        return -1;
    }
    size_t length = 0;
    size_t count = 0;
    for (const Segment& seg : kcp->rcv_queue) {
        length += seg.data.size();
        ++count;
        if (seg.header.frg == 0) {
            break;
        }
    }
    if (length > static_cast<size_t>(INT32_MAX)) {
        return -1;
    }
    if (segments != nullptr) {
        *segments = count;
    }
    return static_cast<int>(length);
}

} // namespace

int ikcp_send(ikcpcb* kcp, const char* buffer, int len)
{
    if (len < 0) {
        return -1;
    }
    const uint32_t mss = kcp->mss;
    uint32_t count = static_cast<uint32_t>(len) <= mss ? 1 : (static_cast<uint32_t>(len) + mss - 1) / mss;
    if (count >= kWndRcv) {
        return -2; // the fragment number is one byte and the peer's queue holds 128 segments
    }
    SegmentList fragments;
    try {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t size = std::min(static_cast<uint32_t>(len), mss);
            Segment& seg = fragments.emplace_back();
            if (buffer != nullptr && size > 0) {
                seg.data.assign(buffer, buffer + size);
                buffer += size;
            } else {
                seg.data.assign(size, 0);
            }
            seg.header.frg = static_cast<uint8_t>(count - i - 1);
            seg.header.len = size;
            len -= static_cast<int>(size);
        }
    } catch (const std::bad_alloc&) {
        return -2;
    }
    kcp->snd_queue.splice(kcp->snd_queue.end(), fragments);
    return 0;
}

int ikcp_peeksize(const ikcpcb* kcp)
{
    return frontMessageSize(kcp, nullptr);
}

int ikcp_recv(ikcpcb* kcp, char* buffer, int len)
{
    if (kcp->rcv_queue.empty()) {
        return -1;
    }
    const bool peek = len < 0;
    const size_t room = peek ? static_cast<size_t>(-static_cast<int64_t>(len)) : static_cast<size_t>(len);
    size_t segments = 0;
    const int size = frontMessageSize(kcp, &segments);
    if (size < 0) {
        return -2;
    }
    if (static_cast<size_t>(size) > room) {
        return -3;
    }
    // A full queue stopped announcing window; once it drains, tell the peer at the next flush.
    const bool recover = kcp->rcv_queue.size() >= kcp->rcv_wnd;
    auto it = kcp->rcv_queue.begin();
    for (size_t i = 0; i < segments; ++i) {
        if (buffer != nullptr && !it->data.empty()) {
            std::memcpy(buffer, it->data.data(), it->data.size());
            buffer += it->data.size();
        }
        writeLog(kcp, IKCP_LOG_RECV, "recv sn=%lu", static_cast<unsigned long>(it->header.sn));
        it = peek ? std::next(it) : kcp->rcv_queue.erase(it);
    }
    moveReceived(kcp);
    if (kcp->rcv_queue.size() < kcp->rcv_wnd && recover) {
        kcp->probe |= kAskTell;
    }
    return size;
}

namespace kvproxy::kcp {

void moveReceived(ikcpcb* kcp)
{
    while (!kcp->rcv_buf.empty()) {
        const Segment& seg = kcp->rcv_buf.front();
        if (seg.header.sn != kcp->rcv_nxt || kcp->rcv_queue.size() >= kcp->rcv_wnd) {
            break;
        }
        kcp->rcv_queue.splice(kcp->rcv_queue.end(), kcp->rcv_buf, kcp->rcv_buf.begin());
        ++kcp->rcv_nxt;
    }
}

uint16_t unusedWindow(const ikcpcb* kcp)
{
    const size_t queued = kcp->rcv_queue.size();
    if (queued >= kcp->rcv_wnd) {
        return 0;
    }
    // The header field is 16 bits; a larger window is announced as its low bits, as on the wire
    // of every KCP peer.
    return static_cast<uint16_t>(kcp->rcv_wnd - queued);
}

} // namespace kvproxy::kcp
