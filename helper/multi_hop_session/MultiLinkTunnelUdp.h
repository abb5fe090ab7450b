// The output of one UDP (or ICMP) flow of a multi-hop game: one link per relay chain (UDP, KCP,
// multiplexed or TLS; an entry flagged fake-TCP gets a link that is never opened), every datagram wrapped in a
// multi-link datagram and sent on every link, the first copy of each answer kept and the rest dropped, fragments cut to
// the MTU and put together again. Links are checked once a second until each is connected (or has given up); then the
// flow's session starts reading. A link that ends is removed; when no usable link is left the flow's output closes.
// Engine thread only; made with std::make_shared by the hop session.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <boost/asio/io_context.hpp>

#include "common/PbOptionInfo.h"
#include "fragment/hopPacket.h"
#include "multi_hop_session/MultiLinkDatagram.h"
#include "multi_hop_session/MultiLinkSocketBase.h"
#include "session/OutputTransportBase.h"
#include "session/TlsClientSettings.h"

namespace kvproxy {

class AsioTimer;
class RateLimiterHandler;

// The links of a tunnel: relay endpoint (its pool key in m_hopText) and the link's option record.
using HopEntries = std::map<std::shared_ptr<EndPointAdapter>, PbOptionInfo>;

class MultiLinkTunnelUdp : public OutputTransportBase, public std::enable_shared_from_this<MultiLinkTunnelUdp> {
public:
    // Ticks (1/1024 s) between two link checks.
    static constexpr uint32_t kCheckTicks = 1024;

    MultiLinkTunnelUdp(const EndPointAdapter& endpoint, uint32_t mtu, std::shared_ptr<const TlsClientSettings> tls);
    ~MultiLinkTunnelUdp() override;

    // Opens one link per entry and starts the link checks. A link's socket error is thrown
    // (boost::system::system_error); the links opened before it stay and close() ends them.
    void connect(const std::shared_ptr<boost::asio::io_context>& io, const HopEntries& entries);

    // OutputTransportBase
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote) override;
    size_t recvMsg(const BufferPtr&) override { return 0; }
    void asyncSend(const BufferPtr&, Completion) override {}
    void asyncRecvMsg(const BufferPtr&, Completion) override {}
    void readData(const BufferPtr&) override {}
    void onOpened() override {}
    void switchBasicFlow(bool) override {}
    void cancel() override;
    void close() override;
    int nativeHandle() override;
    std::string keyText() override { return "udp:"; }
    EndPointAdapter getEndPoint() override { return m_flow; }

    // The links (the multi-link probes send on them and read their statistics).
    const std::set<std::shared_ptr<MultiLinkSocketBase>>& links() const { return m_links; }
    uint32_t fragmentPayloadSize() const { return m_fragmentPayload; }

protected:
    // Rewrites the destination before it goes into the header; false: nothing is sent.
    virtual bool rewriteDestination(EndPointAdapter& destination) const;

private:
    size_t sendTo(const BufferPtr& buffer, std::shared_ptr<EndPointAdapter> destination);
    size_t packAndSend(const BufferPtr& buffer, const EndPointAdapter& destination);
    size_t sendToLinks(const BufferPtr& buffer);
    void onRead(const BufferPtr& buffer);
    // Keeps a fragment; once its datagram is complete, the datagram (in `buffer` when it has the
    // room, else in a buffer of its own); null meanwhile or for a datagram that cannot be made.
    BufferPtr readFragment(const BufferPtr& buffer, const hop::DatagramView& view);
    void startConnectCheck();
    void onConnectCheck();
    void onLinkClosed(const std::weak_ptr<MultiLinkSocketBase>& link);
    void closeFlowOutput();
    static uint16_t controlEnvironmentTlsPort();

    EndPointAdapter m_flow;
    HopPacketManager m_packets;
    std::atomic<uint8_t> m_packetId{0};
    std::atomic<uint32_t> m_sequence{0};
    uint32_t m_fragmentPayload;
    hop::DuplicateWindow m_window;
    std::shared_ptr<boost::asio::io_context> m_io;
    std::shared_ptr<AsioTimer> m_checkTimer;
    bool m_ready = false;
    std::set<std::shared_ptr<MultiLinkSocketBase>> m_links;
    bool m_multiplexed = false;
    std::shared_ptr<RateLimiterHandler> m_rateLimiter;
    std::shared_ptr<const TlsClientSettings> m_tls;
    bool m_closed = false;
};

// The ICMP form: only the destination rewrite differs (10.10.10.1 is the relay's own address).
class MultiLinkTunnelICMP final : public MultiLinkTunnelUdp {
public:
    using MultiLinkTunnelUdp::MultiLinkTunnelUdp;

protected:
    bool rewriteDestination(EndPointAdapter& destination) const override;
};

} // namespace kvproxy
