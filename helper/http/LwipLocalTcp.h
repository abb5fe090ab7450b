// The outbound of a flow the HTTP filter hands back in the interface mode: a TCP connection of
// the engine's own stack from the HTTP-filter interface ("ho", the manager's) to the flow's
// destination, in place of a relay tunnel. What the session sends is written into the connection
// (as much as its send buffer takes; the rest stays with the caller); what the connection delivers
// goes to the session in order through a small cache, and the receive window opens only by what
// the session took, so a slow client slows the far side. Either side's end is passed on as a
// half-close; the flow ends once both directions ended. The stack's callbacks carry the transport
// itself, which unhooks them whenever it lets its connection go (connecting, connected or being
// destroyed). Engine thread only, the stack's callbacks included.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "lwip/StackOutputTransport.h"
#include "lwip/err.h"
#include "session/StreamEnds.h"

struct netif;
struct pbuf;
struct tcp_pcb;

namespace kvproxy {

class LwipLocalTcp final : public StackOutputTransport, public std::enable_shared_from_this<LwipLocalTcp> {
public:
    // Told once the connection is up; true is answered to the stack as 1, false as ERR_OK.
    using ConnectedCallback = std::function<bool(struct tcp_pcb*)>;

    // The cache takes a further buffer only while it holds fewer than kCacheLimit - 1.
    static constexpr uint32_t kCacheLimit = 5;

    LwipLocalTcp(const EndPointAdapter& endpoint, ConnectedCallback connected);
    ~LwipLocalTcp() override;
    LwipLocalTcp(const LwipLocalTcp&) = delete;
    LwipLocalTcp& operator=(const LwipLocalTcp&) = delete;

    // Starts the connection to `remote` (IPv4 only) through `netif`, from its address and
    // `localPort` (0: any). True when the stack took the connect request; the transport is
    // connected once the stack says so. A refused or unanswered connect ends the flow.
    bool netifConnect(const boost::asio::ip::tcp::endpoint& remote, uint16_t localPort, struct netif* netif);
    bool connected() const { return m_isConnected.load(); }
    size_t cachedCount() const { return m_sendCache.size(); }

    // OutputTransportBase
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote) override;
    // Queues bytes the connection delivered (unless the cache is full: 0) and hands what it can
    // to the session; returns the size queued.
    size_t recvMsg(const BufferPtr& buffer) override;
    void readData(const BufferPtr&) override {}
    void finishUpload() override;
    void cancel() override {}
    void close() override;

    // The stack's callbacks; `arg` is the transport.
    static err_t netifTcpConnected(void* arg, struct tcp_pcb* pcb, err_t error);
    static err_t tcpRecvCallback(void* arg, struct tcp_pcb* pcb, struct pbuf* p, err_t error);
    static err_t tcpSentCallback(void* arg, struct tcp_pcb* pcb, uint16_t length);
    static void tcpErrCallback(void* arg, err_t error);

private:
    err_t tcpAccept(struct tcp_pcb* pcb);
    err_t tcpRecvFuncCallback(struct tcp_pcb* pcb, struct pbuf* p);
    err_t tcpSentFuncCallback();
    void tcpErrFuncCallback(err_t error);
    size_t writeToPcb(const BufferPtr& buffer);
    void flushCache();
    void releaseSession();

    ConnectedCallback m_connectedCallback;
    struct tcp_pcb* m_tcpPcb = nullptr;
    // The connection while its connect runs.
    struct tcp_pcb* m_connectingPcb = nullptr;
    std::atomic<bool> m_isConnected{false};
    // Received bytes the session has not taken yet.
    std::deque<BufferPtr> m_sendCache;
    // A write found the send buffer full: the input is asked to go on once data is acknowledged.
    bool m_sendBlocked = false;
    StreamEnds m_ends;
};

} // namespace kvproxy
