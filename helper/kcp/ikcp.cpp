// The control block's life and settings, the duplication count, and the output step every
// datagram passes through.
#include <cstdarg>
#include <cstdio>
#include <new>

#include "kcp/priv/ikcp_cb.h"
#include "kcp/prot/kcp.h"

using namespace kvproxy::kcp;

namespace {

// A zero buffer on failure, so the caller can refuse without throwing into its C-style caller.
bool allocateBuffer(std::vector<uint8_t>& buffer, uint32_t mtu)
{
    try {
        // Room for three full datagrams plus headers: (1400 + 24) * 3 = 4272 bytes at the default
        // MTU.
        buffer.assign(static_cast<size_t>(mtu + kvproxy::kcpwire::kOverhead) * 3, 0);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

uint8_t boundDup(uint32_t count)
{
    // The cut to 8 bits comes before the bounds: 256 becomes 0 and so 1, while -1 arrives as 255
    // and is capped at 5.
    const auto n = static_cast<uint8_t>(count);
    if (n == 0) {
        return kvproxy::kcpwire::kDupMin;
    }
    return n > kvproxy::kcpwire::kDupMax ? kvproxy::kcpwire::kDupMax : n;
}

} // namespace

ikcpcb* ikcp_create(uint32_t conv, void* user)
{
    auto* kcp = new (std::nothrow) IKCPCB;
    if (kcp == nullptr) {
        return nullptr;
    }
    kcp->conv = conv;
    kcp->user = user;
    kcp->snd_wnd = kWndSnd;
    kcp->rcv_wnd = kWndRcv;
    // An assumption until the first segment from the peer overwrites it with the window that peer
    // announces.
    kcp->rmt_wnd = kWndRcv;
    kcp->mtu = kMtuDefault;
    kcp->mss = kcp->mtu - kvproxy::kcpwire::kOverhead;
    kcp->rx_rto = static_cast<int32_t>(kRtoDefault);
    kcp->rx_minrto = static_cast<int32_t>(kRtoMin);
    kcp->interval = kInterval;
    kcp->ts_flush = kInterval;
    kcp->ssthresh = kThreshInit;
    kcp->fastlimit = kFastAckLimit;
    kcp->dead_link = kDeadLink;
    kcp->dup = 1;
    if (!allocateBuffer(kcp->buffer, kcp->mtu)) {
        // The caller gets either a complete block or null, never one without its buffer.
        delete kcp;
        return nullptr;
    }
    return kcp;
}

void ikcp_release(ikcpcb* kcp)
{
    delete kcp;
}

void ikcp_setoutput(ikcpcb* kcp, ikcp_output_fn output)
{
    kcp->output = output;
}

void ikcp_setlog(ikcpcb* kcp, ikcp_writelog_fn writelog, int mask)
{
    kcp->writelog = writelog;
    kcp->logmask = mask;
}

int ikcp_setmtu(ikcpcb* kcp, int mtu)
{
    // The floor of 50 leaves an MSS of at least 26, so ikcp_send never divides by zero.
    if (mtu < 50 || mtu < static_cast<int>(kvproxy::kcpwire::kOverhead)) {
        return -1;
    }
    // The new buffer is built aside and swapped in only on success, so a failure leaves the old
    // MTU, MSS and buffer in force.
    std::vector<uint8_t> buffer;
    if (!allocateBuffer(buffer, static_cast<uint32_t>(mtu))) {
        return -2;
    }
    kcp->buffer.swap(buffer);
    kcp->mtu = static_cast<uint32_t>(mtu);
    // Only later ikcp_send calls cut to this size; segments already queued keep theirs, and the
    // flush grows the buffer if one no longer fits.
    kcp->mss = kcp->mtu - kvproxy::kcpwire::kOverhead;
    return 0;
}

int ikcp_wndsize(ikcpcb* kcp, int sndwnd, int rcvwnd)
{
    if (kcp == nullptr) {
        return -1;
    }
    if (sndwnd > 0) {
        kcp->snd_wnd = static_cast<uint32_t>(sndwnd);
    }
    if (rcvwnd > 0) {
        // A receive window below the fragment limit could never hold a whole large message.
        kcp->rcv_wnd = static_cast<uint32_t>(rcvwnd) < kWndRcv ? kWndRcv : static_cast<uint32_t>(rcvwnd);
    }
    return 0;
}

int ikcp_interval(ikcpcb* kcp, int interval)
{
    if (interval > 5000) {
        interval = 5000;
    } else if (interval < 10) {
        interval = 10;
    }
    kcp->interval = static_cast<uint32_t>(interval);
    return 0;
}

int ikcp_nodelay(ikcpcb* kcp, int nodelay, int interval, int resend, int nc)
{
    if (nodelay >= 0) {
        kcp->nodelay = static_cast<uint32_t>(nodelay);
        kcp->rx_minrto = static_cast<int32_t>(nodelay != 0 ? kRtoNoDelay : kRtoMin);
    }
    if (interval >= 0) {
        // The relay tunnels tick every 3 ms, below the plain protocol's 10 ms floor.
        if (interval > 5000) {
            interval = 5000;
        } else if (interval < 4) {
            // 0 to 3 all become 3, and 4 upward is kept. A later ikcp_interval call would raise
            // such a value to 10 again.
            interval = 3;
        }
        kcp->interval = static_cast<uint32_t>(interval);
    }
    if (resend >= 0) {
        // 0 makes ikcp_flush use a threshold of 0xffffffff, which in effect turns fast resend off.
        kcp->fastresend = resend;
    }
    if (nc >= 0) {
        kcp->nocwnd = nc;
    }
    return 0;
}

void ikcp_setdup(ikcpcb* kcp, int count)
{
    if (kcp == nullptr) {
        return;
    }
    const uint8_t n = boundDup(static_cast<uint32_t>(count));
    // Setting the same count again announces nothing. A new count applies to the next datagram at
    // once, without waiting for the peer's answer.
    if (n != kcp->dup) {
        kcp->dup = n;
        kcp->probe |= kCtlPushPending;
    }
}

uint8_t ikcp_getdup(const ikcpcb* kcp)
{
    return kcp->dup;
}

uint32_t ikcp_timeout_resends(const ikcpcb* kcp)
{
    // The block's xmit counts timer resends only; fast resends raise just the segment's own xmit.
    return kcp->xmit;
}

int ikcp_waitsnd(const ikcpcb* kcp)
{
    // Counts fragments, not messages: 3000 bytes at an MSS of 1376 add 3.
    return static_cast<int>(kcp->snd_buf.size() + kcp->snd_queue.size());
}

uint32_t ikcp_getconv(const void* ptr, long size)
{
    if (ptr == nullptr || size < 0) {
        return 0;
    }
    // A result of 0 is ambiguous: it can also be a real conversation number.
    return kvproxy::readKcpConv({static_cast<const uint8_t*>(ptr), static_cast<size_t>(size)}).value_or(0);
}

namespace kvproxy::kcp {

bool canLog(const ikcpcb* kcp, int mask)
{
    return (kcp->logmask & mask) != 0 && kcp->writelog != nullptr;
}

void writeLog(ikcpcb* kcp, int mask, const char* format, ...)
{
    if (!canLog(kcp, mask)) {
        return;
    }
    char line[1024];
    va_list args;
    va_start(args, format);
    // Longer lines are cut to 1023 characters plus the terminator.
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    kcp->writelog(line, kcp, kcp->user);
}

int output(ikcpcb* kcp, const uint8_t* data, size_t size)
{
    // Logged once per datagram, before the repeats, and even when no output callback is set.
    writeLog(kcp, IKCP_LOG_OUTPUT, "[RO] %ld bytes", static_cast<long>(size));
    if (size == 0 || kcp->output == nullptr) {
        return 0;
    }
    // Every datagram goes out `dup` times in a row: on a lossy path one copy is enough.
    int result = 0;
    for (uint8_t i = 0; i < kcp->dup; ++i) {
        // Only the last copy's result is returned; an error from an earlier copy is overwritten
        // and does not stop the loop.
        result = kcp->output(reinterpret_cast<const char*>(data), static_cast<int>(size), kcp, kcp->user);
    }
    return result;
}

} // namespace kvproxy::kcp
