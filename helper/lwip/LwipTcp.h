// The captured side of one TCP connection that the gateway's stack accepted for a local
// application: moves the connection's bytes between its PCB and the flow's session. Data from the
// application goes up to the session's output; the receive window opens only by what the output
// confirms it sent (on a connection whose requests are rewritten, by the application's bytes whose
// rewritten form the output confirmed). Data from the output is written into the stack with at most one buffer in
// flight; what does not fit waits for the stack's acknowledgements (its sent callback), never for
// a busy retry. Each direction ends on its own (half-close). Owned through std::shared_ptr by the
// session (or, while it waits for its first bytes, by the gateway). Engine thread only.
#pragma once

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lwip/StackTcp.h"
#include "session/InputTransportBase.h"

namespace kvproxy {

class AsioTimer;
class HostRewriter;
class RequestSniffer;
struct RewriteStep;

class LwipTcp : public InputTransportBase, public std::enable_shared_from_this<LwipTcp> {
public:
    using TcpSessionCallback =
        std::function<void(const std::string& host, const std::string& protocol, std::shared_ptr<LwipTcp>)>;

    // A write toward the application that finds no room for this many whole seconds aborts it.
    static constexpr uint32_t kWriteStallLimitSeconds = 61;
    // The first-bytes wait (ticks of 1/1024 s) before the session is asked for anyway.
    static constexpr uint32_t kResolveWaitTicks = 1023;
    // The first bytes looked at for a host name, and the bytes held for rewriting, at most.
    static constexpr size_t kSniffLimit = 16 * 1024;
    // Bytes waiting for the output beyond which the stack keeps further segments itself.
    static constexpr size_t kCacheLimit = 256 * 1024;

    // Takes over the accepted PCB: registers the callbacks, keep-alive on, Nagle off unless the
    // flow goes straight out ("local", "cn2", "cn2_download"). `cdnHost` non-empty: every HTTP
    // request's Host is rewritten to it.
    LwipTcp(std::shared_ptr<boost::asio::io_context> io, struct tcp_pcb* pcb, std::string divertType,
            std::string cdnHost);
    ~LwipTcp() override;
    LwipTcp(const LwipTcp&) = delete;
    LwipTcp& operator=(const LwipTcp&) = delete;

    // InputTransportBase
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) override;
    size_t uploadTcp(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) override;
    size_t uploadUdp(const BufferPtr&, const std::shared_ptr<EndPointAdapter>&) override { return 0; }
    void close() override;
    void shutdown() override;
    std::string text() const override { return std::string(); }
    void startRead() override;
    void sent(size_t bytes, const BufferPtr& buffer) override;
    void finish() override;

    // First-bytes resolution: hold the application's first bytes until the host name is known
    // (or kResolveWaitTicks passed), then ask for the session through the callback, once.
    void setTcpSessionCallback(TcpSessionCallback callback) { m_tcpSessionCallback = std::move(callback); }
    void setShouldResolveFirst(bool on);
    // Told when the connection ends before a session was asked for (the gateway forgets it).
    void setOnEndedWithoutSession(std::function<void(LwipTcp*)> callback) { m_onEnded = std::move(callback); }

    struct tcp_pcb* pcb() const { return m_tcpPcb; }
    // Lets go of the PCB without touching the connection (the caller's stack aborts it).
    void abandonPcb();
    size_t cachedBytes() const;
    const std::string& host() const { return m_host; }

    static err_t tcpRecvFuncCallback(void* arg, struct tcp_pcb* pcb, struct pbuf* p, err_t err);
    static err_t tcpSentFuncCallback(void* arg, struct tcp_pcb* pcb, u16_t len);
    static err_t tcpPollFuncCallback(void* arg, struct tcp_pcb* pcb);
    static void tcpErrFuncCallback(void* arg, err_t err);

private:
    err_t onReceive(struct tcp_pcb* pcb, struct pbuf* p);
    void onPeerFinished();
    void onStackSent();
    void onPoll();
    void onStackError(err_t err);
    // Bytes the stack took of the buffer's front (0: no room now).
    size_t write(const BufferPtr& buffer);
    // Writes what waits toward the application; tells the session when a buffer went out whole.
    void flushPending();
    void endSendingIfDone();
    // Has the stack hand over again what the output refused earlier, on the next turn.
    void offerRefusedData();
    void releasePcb(bool abort);
    // Drops what waits either way (the connection is closed).
    void releaseQueues();
    void postAbort();
    void cancelSession();
    void requestSession(const std::string& protocol);
    // First bytes: the protocol filter or the sniffer reads the new (cached) segment; asks for
    // the session once the bytes are classified, or hands the cache on when it was asked for.
    void classifyFirstBytes(const BufferPtr& segment);
    // The sniffer reads the segment; clears m_resolved while the request or hello is not whole.
    void sniff(const BufferPtr& segment);
    // Host rewriting: the segment's bytes in, the bytes to send on out (empty while a request is
    // still incomplete). Requests are rewritten whole, in order; after anything that is no
    // request the connection passes unchanged.
    BufferPtr rewriteSegment(const BufferPtr& segment);
    void logRewriteSteps(const std::vector<RewriteStep>& steps) const;
    void stopResolveTimer();

    // Host rewriting: the application's bytes (taken) that became rewritten bytes still on their
    // way out, in order; the window opens by `taken` once the output confirmed all `rewritten`.
    struct RewrittenSpan {
        size_t rewritten = 0;
        size_t taken = 0;
    };
    // The application's bytes the output confirmed, by the rewritten bytes it confirmed.
    size_t rewrittenSent(size_t bytes);

    struct tcp_pcb* m_tcpPcb;
    std::deque<BufferPtr> m_cacheBuffers;
    std::deque<RewrittenSpan> m_rewritten;
    // Taken bytes the rewriter holds (an incomplete request): they join the next span.
    size_t m_rawHeld = 0;
    std::shared_ptr<boost::asio::io_context> m_ioContext;
    std::string m_cdnHost;
    bool m_shouldResolveFirst = false;
    std::string m_host;
    std::shared_ptr<AsioTimer> m_resolveTimer;
    // The first bytes are classified: segments go straight to the session from then on. Cleared
    // again while a request or hello is not whole, so later segments are read on (also after the
    // fall-back timer asked for the session).
    std::atomic<bool> m_resolved{false};
    std::atomic<bool> m_sessionRequested{false};
    TcpSessionCallback m_tcpSessionCallback;
    std::function<void(LwipTcp*)> m_onEnded;
    std::unique_ptr<HostRewriter> m_rewriter;
    std::unique_ptr<RequestSniffer> m_sniffer; // fed each first segment until the flow is decided

    // Toward the application: the buffer being written and the size it had when it came.
    std::deque<std::pair<BufferPtr, size_t>> m_pendingWrites;
    // Since when (the stack's clock, sys_now) a write toward the application found no room.
    bool m_writeStalled = false;
    uint32_t m_writeStallSinceMs = 0;
    bool m_flushPosted = false;
    bool m_refusedOfferPosted = false;
    bool m_finishRequested = false; // the far side ended: FIN once the pending writes are out
    bool m_sendingEnded = false;    // our FIN is queued
    bool m_peerFinished = false;    // the application's FIN arrived
    bool m_endAfterCache = false;   // ... and goes to the session once the cache went out
    bool m_abortedInCallback = false;
    bool m_inCallback = false;
};

} // namespace kvproxy
