// The relay side of a TCP flow in the VPN mode: a TCP connection of the engine's own stack from the
// VPN interface's address to the flow's destination, whose packets travel to the VPN server. The
// stack's callbacks find the transport through the VPN stack's registry (keyed by connection);
// session work never runs inside them but is posted on the engine loop. What the connection's
// send buffer cannot take at once is written as the far side acknowledges data; while such a rest
// waits, further data is refused (it stays with the flow's input). Engine thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "lwip/StackOutputTransport.h"
#include "lwip/err.h"

struct netif;
struct pbuf;
struct tcp_pcb;

namespace kvproxy {

class LwipOutputTcp final : public StackOutputTransport, public std::enable_shared_from_this<LwipOutputTcp> {
public:
    using ConnectedCallback = std::function<err_t(struct tcp_pcb*)>;

    LwipOutputTcp(std::shared_ptr<boost::asio::io_context> io, const EndPointAdapter& remote,
                  const EndPointAdapter& local, ConnectedCallback connected);
    ~LwipOutputTcp() override;

    // Starts the connection on `netif` from its address and the local end point's port; false
    // (logged) when it could not be started.
    bool netifConnect(struct netif* netif);
    // The VPN interface goes away: the connection `pcb` is aborted without calling back, and the
    // flow is reset.
    void abandon(struct tcp_pcb* pcb);

    // OutputTransportBase
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote) override;
    size_t recvMsg(const BufferPtr& buffer) override;
    void readData(const BufferPtr& buffer) override;
    void continueRead(uint32_t length, const BufferPtr& buffer) override;
    void finishUpload() override;
    void cancel() override;
    void close() override;

    // The stack's callbacks; `arg` is the connection the transport registered under.
    static err_t netifTcpConnected(void* arg, struct tcp_pcb* pcb, err_t error);
    static err_t tcpRecvCallback(void* arg, struct tcp_pcb* pcb, struct pbuf* p, err_t error);
    static err_t tcpSentCallback(void* arg, struct tcp_pcb* pcb, uint16_t length);
    static void tcpErrCallback(void* arg, err_t error);

private:
    err_t netifConnected(struct tcp_pcb* pcb);
    void tcpRecvFuncCallback(struct tcp_pcb* pcb, struct pbuf* p);
    void tcpErrFuncCallback(err_t error);
    void releasePcb(bool closeIt);
    // Posts a session call on the loop, holding the transport.
    void postToSession(std::function<void(Session&)> call, const char* what);
    // Bytes of the buffer the connection took now.
    size_t writeToPcb(const BufferPtr& buffer);
    void sendRest();
    void shutdownIfFinished();

    std::shared_ptr<boost::asio::io_context> m_ioContext;
    ConnectedCallback m_connectedCallback;
    struct tcp_pcb* m_tcpPcb = nullptr;
    std::atomic<bool> m_isConnected{false};
    EndPointAdapter m_localEndPoint;
    // The connection while its connect runs.
    struct tcp_pcb* m_connectingPcb = nullptr;
    // Upstream data the connection has not taken yet, each with the size the session gave it with:
    // at most one buffer (the rest of the one the send buffer could not take whole); further ones
    // are refused and the input is resumed once it went out.
    std::deque<std::pair<BufferPtr, size_t>> m_pending;
    bool m_refused = false;
    bool m_sendRestPosted = false;
    // The client ended its sending direction; the connection's ends once m_pending went out.
    bool m_finishPending = false;
    bool m_uploadFinished = false;
    // The far side ended its sending direction.
    bool m_remoteFinished = false;
};

} // namespace kvproxy
