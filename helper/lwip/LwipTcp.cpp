#include "lwip/LwipTcp.h"

#include <boost/asio/post.hpp>

#include <algorithm>

#include "client/BufferManager.h"
#include "common/AsioTimer.h"
#include "common/FarloLog.h"
#include "common/Singleton.h"
#include "http/HostRewriter.h"
#include "http/RequestSniffer.h"
#include "lwip/PbufBuffer.h"
#include "lwip/tcp_priv.h"
#include "lwip/timeouts.h"

namespace kvproxy {

namespace {

// The stack's slow timer runs every 500 ms; the poll callback then comes about once a second.
constexpr uint8_t kPollInterval = 2;

// The stall is timed on the stack's own millisecond clock (the one its timers run on), so it
// follows the stack's time rather than wall-clock steps; differences are taken modulo 2^32.
uint32_t nowMs()
{
    return sys_now();
}

constexpr uint32_t kWriteStallLimitMs = LwipTcp::kWriteStallLimitSeconds * 1000U;

bool keepsNagle(const std::string& divertType)
{
    return divertType == "local" || divertType == "cn2_download" || divertType == "cn2";
}

void clearCallbacks(struct tcp_pcb* pcb)
{
    tcp_arg(pcb, nullptr);
    tcp_recv(pcb, nullptr);
    tcp_sent(pcb, nullptr);
    tcp_err(pcb, nullptr);
    tcp_poll(pcb, nullptr, 0);
}

} // namespace

LwipTcp::LwipTcp(std::shared_ptr<boost::asio::io_context> io, struct tcp_pcb* pcb, std::string divertType,
                 std::string cdnHost)
    : m_tcpPcb(pcb), m_ioContext(std::move(io)), m_cdnHost(std::move(cdnHost))
{
    m_divertType = std::move(divertType);
    m_resolveTimer = std::make_shared<AsioTimer>(*m_ioContext);
    m_closed = false;
    tcp_arg(m_tcpPcb, this);
    tcp_recv(m_tcpPcb, tcpRecvFuncCallback);
    tcp_sent(m_tcpPcb, tcpSentFuncCallback);
    tcp_err(m_tcpPcb, tcpErrFuncCallback);
    tcp_poll(m_tcpPcb, tcpPollFuncCallback, kPollInterval);
    ip_set_option(m_tcpPcb, SOF_KEEPALIVE);
    if (!keepsNagle(m_divertType)) {
        tcp_nagle_disable(m_tcpPcb);
    }
    if (!m_cdnHost.empty()) {
        KV_LOG_DEBUG("lwip local ip:%s cdn:%s type:%s", ip4addr_ntoa(ip_2_ip4(&m_tcpPcb->local_ip)), m_cdnHost.c_str(),
                     m_divertType.c_str());
    }
}

LwipTcp::~LwipTcp()
{
    if (m_tcpPcb != nullptr) {
        releasePcb(false);
    }
}

// ---- stack callbacks -------------------------------------------------------------------------

err_t LwipTcp::tcpRecvFuncCallback(void* arg, struct tcp_pcb* pcb, struct pbuf* p, err_t /*err*/)
{
    if (arg == nullptr) {
        KV_LOG_ERROR("tcp receive callback client is null");
        if (p != nullptr) {
            // Nobody will ever read it: keep the stack from offering it again and again.
            tcp_recved(pcb, p->tot_len);
            pbuf_free(p);
        }
        return ERR_OK;
    }
    auto* self = static_cast<LwipTcp*>(arg);
    self->m_inCallback = true;
    const err_t result = self->onReceive(pcb, p);
    self->m_inCallback = false;
    if (self->m_abortedInCallback) {
        self->m_abortedInCallback = false;
        return ERR_ABRT;
    }
    return result;
}

err_t LwipTcp::tcpSentFuncCallback(void* arg, struct tcp_pcb* /*pcb*/, u16_t /*len*/)
{
    if (arg == nullptr) {
        KV_LOG_ERROR("tcp send callback client is null");
        return ERR_OK;
    }
    static_cast<LwipTcp*>(arg)->onStackSent();
    return ERR_OK;
}

err_t LwipTcp::tcpPollFuncCallback(void* arg, struct tcp_pcb* /*pcb*/)
{
    if (arg != nullptr) {
        static_cast<LwipTcp*>(arg)->onPoll();
    }
    return ERR_OK;
}

void LwipTcp::tcpErrFuncCallback(void* arg, err_t err)
{
    if (arg == nullptr) {
        KV_LOG_ERROR("tcp receive error callback client is null");
        return;
    }
    static_cast<LwipTcp*>(arg)->onStackError(err);
}

err_t LwipTcp::onReceive(struct tcp_pcb* pcb, struct pbuf* p)
{
    if (p == nullptr) {
        onPeerFinished();
        return ERR_OK;
    }
    if (pcb != m_tcpPcb) {
        KV_LOG_ERROR("tcp receive message but pcb block not equal");
        return ERR_MEM;
    }
    // In place when the stack hands the segment as it came from the tun device; a refused segment
    // (ERR_MEM below) goes back to the stack with its bytes unchanged.
    BufferPtr buffer = pbufPayload(p);
    if (!buffer) {
        KV_LOG_ERROR("lwip tcp receive message failed construct buffer failed");
        return ERR_MEM;
    }
    const size_t size = buffer->size();
    size_t taken = 0;
    if (!m_cdnHost.empty()) {
        if (cachedBytes() > kCacheLimit) {
            return ERR_MEM; // the output is behind: the stack holds the segment meanwhile
        }
        // Rewritten bytes differ in length from what the application sent: the segment's bytes
        // open the window once the output confirmed the rewritten bytes they became (sent), as
        // on a connection that is not rewritten; what the rewriter holds back still counts.
        BufferPtr out = rewriteSegment(buffer);
        m_rawHeld += size;
        if (out && !out->empty()) {
            m_rewritten.push_back(RewrittenSpan{out->size(), m_rawHeld});
            m_rawHeld = 0;
            m_cacheBuffers.push_back(out);
            startRead();
        }
        taken = size;
    } else if (m_shouldResolveFirst && !m_resolved) {
        // The first bytes wait in the cache until the host is known; they count as taken.
        m_cacheBuffers.push_back(buffer);
        m_resolved = true;
        taken = size;
        classifyFirstBytes(buffer);
    } else {
        taken = uploadTcp(buffer, nullptr);
        if (taken > 0 && taken < size) {
            // The output took part of it: the rest waits first in line, so nothing is lost.
            buffer->advance(taken);
            m_cacheBuffers.push_back(buffer);
            taken = size;
        }
    }
    recycleBuffer(std::move(buffer));
    if (taken == 0) {
        return ERR_MEM; // the stack keeps the segment and offers it again
    }
    pbuf_free(p);
    return ERR_OK;
}

void LwipTcp::onPeerFinished()
{
    KV_LOG_DEBUG("lwip close tcp client:%p", static_cast<void*>(this));
    m_peerFinished = true;
    if (m_rewriter && m_rewriter->held() > 0) {
        // An incomplete request at the end of the stream still goes up, before the end.
        const std::string held = m_rewriter->releaseHeld();
        BufferPtr rest = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(held.size()));
        rest->append(held.data(), held.size());
        m_rewritten.push_back(RewrittenSpan{held.size(), m_rawHeld});
        m_rawHeld = 0;
        m_cacheBuffers.push_back(rest);
    }
    if (m_sessionRequested.exchange(true) && m_session.expired()) {
        // Asked for, but no session holds us (yet): nothing to half-close toward.
    }
    if (m_sendingEnded) {
        // Both directions are done: the stack finishes the connection on its own.
        releasePcb(false);
    }
    std::shared_ptr<LwipTcp> self = shared_from_this();
    boost::asio::post(*m_ioContext, [self] {
        std::shared_ptr<Session> session = self->m_session.lock();
        if (session && !self->m_cacheBuffers.empty()) {
            // Bytes the output has not taken yet came before the FIN: the end follows them.
            self->m_endAfterCache = true;
            self->startRead();
        } else if (session) {
            session->onInputFinished();
        } else if (self->m_onEnded) {
            self->m_onEnded(self.get());
            self->close();
        } else {
            self->close();
        }
    });
}

void LwipTcp::onStackSent()
{
    if (m_pendingWrites.empty() || m_flushPosted) {
        return;
    }
    // Writing into the stack from inside its own callback is avoided: the next turn does it.
    m_flushPosted = true;
    std::shared_ptr<LwipTcp> self = shared_from_this();
    boost::asio::post(*m_ioContext, [self] {
        self->m_flushPosted = false;
        self->flushPending();
    });
}

void LwipTcp::onPoll()
{
    if (m_pendingWrites.empty()) {
        return;
    }
    if (m_writeStalled && nowMs() - m_writeStallSinceMs >= kWriteStallLimitMs) {
        postAbort();
        return;
    }
    onStackSent(); // a write refused for lack of segments gets another chance
}

void LwipTcp::onStackError(err_t err)
{
    KV_LOG_DEBUG("recv tcp error:%d, this:%p", static_cast<int>(err), static_cast<void*>(this));
    // The stack already freed the PCB: forget it without touching it.
    m_tcpPcb = nullptr;
    m_closed = true;
    m_pendingWrites.clear();
    if (m_onEnded && m_session.expired()) {
        m_onEnded(this);
    }
    postAbort();
}

// ---- toward the session ----------------------------------------------------------------------

size_t LwipTcp::uploadTcp(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& /*endpoint*/)
{
    std::shared_ptr<Session> session = m_session.lock();
    if (m_closed || !session) {
        KV_LOG_DEBUG("lwip up load tcp message failed, share session is released");
        return 0;
    }
    if (!m_cacheBuffers.empty()) {
        // Earlier bytes wait: they go first, the new segment stays in the stack meanwhile.
        startRead();
        return 0;
    }
    return session->sendToOutput(buffer, nullptr);
}

void LwipTcp::startRead()
{
    std::shared_ptr<Session> session = m_session.lock();
    if (m_closed || !session) {
        return;
    }
    while (!m_cacheBuffers.empty()) {
        const BufferPtr& front = m_cacheBuffers.front();
        const size_t size = front->size();
        const size_t taken = session->sendToOutput(front, nullptr);
        if (taken == 0) {
            return;
        }
        if (taken < size) {
            front->advance(taken);
            return;
        }
        m_cacheBuffers.pop_front();
    }
    if (m_endAfterCache) {
        m_endAfterCache = false;
        session->onInputFinished();
    }
    offerRefusedData();
}

void LwipTcp::offerRefusedData()
{
    if (m_tcpPcb == nullptr || m_tcpPcb->refused_data == nullptr || m_refusedOfferPosted) {
        return;
    }
    // A segment the output refused (its tunnel was not ready yet) waits in the stack, which would
    // offer it again only from its next timer: the output is ready now, so it goes now. Posted,
    // because this may run inside a stack callback, where the stack must not call us again.
    m_refusedOfferPosted = true;
    std::shared_ptr<LwipTcp> self = shared_from_this();
    boost::asio::post(*m_ioContext, [self] {
        self->m_refusedOfferPosted = false;
        if (!self->m_closed && self->m_tcpPcb != nullptr && self->m_tcpPcb->refused_data != nullptr &&
            self->m_cacheBuffers.empty()) {
            tcp_process_refused_data(self->m_tcpPcb);
        }
    });
}

size_t LwipTcp::rewrittenSent(size_t bytes)
{
    size_t taken = 0;
    while (bytes > 0 && !m_rewritten.empty()) {
        RewrittenSpan& front = m_rewritten.front();
        const size_t used = std::min(bytes, front.rewritten);
        front.rewritten -= used;
        bytes -= used;
        if (front.rewritten == 0) {
            taken += front.taken;
            m_rewritten.pop_front();
        }
    }
    return taken;
}

void LwipTcp::sent(size_t bytes, const BufferPtr& /*buffer*/)
{
    if (!m_cdnHost.empty()) {
        bytes = rewrittenSent(bytes);
    }
    if (m_tcpPcb != nullptr && !m_closed) {
        // The window opens by what the output confirmed; tcp_recved takes at most 65,535 a call.
        while (bytes > 0) {
            const u16_t chunk = static_cast<u16_t>(std::min<size_t>(bytes, 0xFFFF));
            tcp_recved(m_tcpPcb, chunk);
            bytes -= chunk;
        }
    }
    if (!m_cacheBuffers.empty()) {
        std::shared_ptr<LwipTcp> self = shared_from_this();
        boost::asio::post(*m_ioContext, [self] {
            if (!self->m_closed && !self->m_cacheBuffers.empty()) {
                self->startRead();
            }
        });
    }
}

size_t LwipTcp::cachedBytes() const
{
    size_t total = 0;
    for (const BufferPtr& buffer : m_cacheBuffers) {
        total += buffer->size();
    }
    return total;
}

// ---- toward the application ------------------------------------------------------------------

size_t LwipTcp::sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& /*endpoint*/)
{
    if (m_closed || m_tcpPcb == nullptr || m_sendingEnded) {
        KV_LOG_DEBUG("send message(length:%u) lwip tcp failed, lwip tcp is close",
                     static_cast<unsigned>(buffer ? buffer->size() : 0));
        return 0;
    }
    if (!buffer || buffer->empty()) {
        return 0;
    }
    const size_t full = buffer->size();
    if (!m_pendingWrites.empty()) {
        // One buffer is meant to be in flight; a second one waits behind it, in order.
        m_pendingWrites.emplace_back(buffer, full);
        return 0;
    }
    const size_t n = write(buffer);
    if (n == full) {
        std::shared_ptr<Session> session = m_session.lock();
        if (session) {
            session->onInputSent(full, buffer);
        }
        return n;
    }
    buffer->advance(n);
    m_pendingWrites.emplace_back(buffer, full);
    return n;
}

size_t LwipTcp::write(const BufferPtr& buffer)
{
    if (m_tcpPcb == nullptr) {
        return 0;
    }
    const size_t n = std::min<size_t>({buffer->size(), tcp_sndbuf(m_tcpPcb), 0xFFFF});
    if (n == 0) {
        if (!m_writeStalled) {
            m_writeStalled = true;
            m_writeStallSinceMs = nowMs();
        }
        return 0;
    }
    const err_t err = tcp_write(m_tcpPcb, buffer->data(), static_cast<u16_t>(n), TCP_WRITE_FLAG_COPY);
    if (err == ERR_MEM) {
        return 0; // out of segments: the next acknowledgement frees some
    }
    if (err != ERR_OK) {
        KV_LOG_ERROR("lwip tcp write output buffer failed err:%d, size:%u, buffer size:%u", static_cast<int>(err),
                     static_cast<unsigned>(n), static_cast<unsigned>(buffer->size()));
        postAbort();
        return 0;
    }
    const err_t out = tcp_output(m_tcpPcb);
    if (out != ERR_OK) {
        KV_LOG_DEBUG("lwip tcp output cache failed:%p, err:%d", static_cast<void*>(this), static_cast<int>(out));
        postAbort();
        return 0;
    }
    m_writeStalled = false;
    return n;
}

void LwipTcp::flushPending()
{
    while (!m_closed && m_tcpPcb != nullptr && !m_pendingWrites.empty()) {
        auto& [buffer, full] = m_pendingWrites.front();
        const size_t n = write(buffer);
        if (n < buffer->size()) {
            buffer->advance(n);
            return; // the next acknowledgement (or the poll) continues
        }
        const BufferPtr done = buffer;
        const size_t size = full;
        m_pendingWrites.pop_front();
        std::shared_ptr<Session> session = m_session.lock();
        if (session) {
            session->onInputSent(size, done);
        }
    }
    endSendingIfDone();
}

void LwipTcp::finish()
{
    m_finishRequested = true;
    endSendingIfDone();
}

void LwipTcp::endSendingIfDone()
{
    if (!m_finishRequested || m_sendingEnded || !m_pendingWrites.empty() || m_tcpPcb == nullptr || m_closed) {
        return;
    }
    m_sendingEnded = true;
    if (m_peerFinished) {
        releasePcb(false); // both directions done
        return;
    }
    // Our FIN; the application may still send (half-close).
    if (tcp_shutdown(m_tcpPcb, 0, 1) != ERR_OK) {
        releasePcb(false);
    }
}

// ---- ending ----------------------------------------------------------------------------------

void LwipTcp::releasePcb(bool abort)
{
    struct tcp_pcb* pcb = m_tcpPcb;
    m_tcpPcb = nullptr;
    if (pcb == nullptr) {
        return;
    }
    clearCallbacks(pcb);
    if (abort || tcp_close(pcb) != ERR_OK) {
        tcp_abort(pcb);
        if (m_inCallback) {
            m_abortedInCallback = true;
        }
    }
}

void LwipTcp::abandonPcb()
{
    if (m_tcpPcb != nullptr) {
        clearCallbacks(m_tcpPcb);
        m_tcpPcb = nullptr;
    }
    m_closed = true;
    releaseQueues();
    stopResolveTimer();
}

void LwipTcp::close()
{
    if (!m_closed.exchange(true)) {
        releasePcb(false);
    }
    releaseQueues();
    stopResolveTimer();
}

void LwipTcp::shutdown()
{
    if (!m_closed.exchange(true)) {
        releasePcb(true);
    }
    releaseQueues();
    stopResolveTimer();
}

void LwipTcp::releaseQueues()
{
    // Given back with the connection, not when the session that holds us is swept later.
    m_pendingWrites.clear();
    m_cacheBuffers.clear();
    m_rewritten.clear();
    m_rawHeld = 0;
    m_rewriter.reset();
    m_endAfterCache = false;
}

void LwipTcp::stopResolveTimer()
{
    if (m_resolveTimer) {
        m_resolveTimer->halt();
        m_resolveTimer.reset();
    }
}

void LwipTcp::postAbort()
{
    std::shared_ptr<LwipTcp> self = shared_from_this();
    boost::asio::post(*m_ioContext, [self] {
        self->shutdown();
        self->cancelSession();
    });
}

void LwipTcp::cancelSession()
{
    std::shared_ptr<Session> session = m_session.lock();
    if (!session) {
        return;
    }
    try {
        session->cancel();
    } catch (const std::bad_weak_ptr&) {
        KV_LOG_ERROR("tcp session is not exist.");
    }
}

// ---- first bytes -----------------------------------------------------------------------------

void LwipTcp::setShouldResolveFirst(bool on)
{
    m_shouldResolveFirst = on;
    if (!m_resolveTimer || m_resolveTimer->isHalted()) {
        return;
    }
    m_resolveTimer->expires_after(AsioClock::duration(kResolveWaitTicks));
    std::weak_ptr<LwipTcp> weak = weak_from_this();
    std::shared_ptr<LwipTcp> self = shared_from_this();
    m_resolveTimer->async_wait([self](const boost::system::error_code& error) {
        if (error || self->m_sessionRequested) {
            return;
        }
        KV_LOG_DEBUG("setShouldResolveFirst time 1000,call TcpSessionCallback, this:%x",
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(self.get())));
        self->requestSession(std::string());
    });
}

void LwipTcp::requestSession(const std::string& protocol)
{
    if (!m_tcpSessionCallback || m_sessionRequested.exchange(true)) {
        return;
    }
    TcpSessionCallback callback = m_tcpSessionCallback;
    callback(m_host, protocol, shared_from_this());
}

} // namespace kvproxy
