// The UDP link of a multi-link tunnel: its own connected UDP socket (direct, or with KCP over it),
// or a client of the multiplexed UDP tunnel. It sends the connect message, resends it at each
// check until the relay's reply frame (a hop data header and a DataAck) arrives and gives up after
// four resends; a success makes it connected, a close (code 2) or giving up disables it and
// reports its end. Probe datagrams are timed for the link's statistics. Engine thread only: what
// the multiplexed tunnel delivers on its own thread is posted here first.
#pragma once

#include <atomic>
#include <memory>

#include <boost/asio/ip/udp.hpp>

#include "multi_hop_session/MultiLinkSocketBase.h"

namespace kvproxy {

class KcpClientBase;
class UdpTunnelClient;

class MultiLinkUdpSocket final : public MultiLinkSocketBase, public std::enable_shared_from_this<MultiLinkUdpSocket> {
public:
    static constexpr uint8_t kConnectRetries = 4;

    MultiLinkUdpSocket() = default;
    ~MultiLinkUdpSocket();

    // MultiLinkSocketBase
    void open(boost::asio::io_context& io, const std::shared_ptr<EndPointAdapter>& remote, ReceiveCallback onReceive,
              CloseCallback onClose, bool useUdpTunnel) override;
    void close() override;
    void cancel() override;
    uint64_t sendMsg(const BufferPtr& buffer) override;
    uint64_t sendConnectMsg(const BufferPtr& buffer) override;
    bool checkConnect() override;
    uint32_t linkId() override;
    std::string remoteAddress() override;
    LinkStatistics statistics() override { return m_probes.statistics(); }
    void disable() override { m_disabled = true; }
    void enable() override { m_disabled = false; }
    bool isDisabled() override { return m_disabled; }

    // The open of a fake-TCP link: takes open's arguments and does nothing. Such a link keeps no
    // endpoint, callbacks or socket: it sends nothing (0), stores no connect message, never
    // receives and never becomes connected; its checks find nothing to resend and, after four,
    // it disables itself.
    void openFakeTcp(boost::asio::io_context& io, const std::shared_ptr<EndPointAdapter>& remote,
                     ReceiveCallback onReceive, CloseCallback onClose);
    // The link's traffic goes through the multiplexed tunnel client of this connect id (once).
    void attachUdpTunnel(const std::string& connectId, const std::shared_ptr<EndPointAdapter>& remote);
    // The link carries its datagrams over KCP from now on (once); a client that does not start is
    // dropped and the link goes on without it.
    void enableKcp(uint32_t conversation, uint16_t mtu);
    bool isConnected() const { return m_connected.load(); }

private:
    void startRead(BufferPtr buffer);
    void onRead(const BufferPtr& buffer, const boost::system::error_code& error, size_t bytes);
    // Before the link is connected: a reply frame or nothing. False when the read loop ends.
    bool handleReply(const BufferPtr& buffer);
    void handleData(const BufferPtr& buffer);
    void onTunnelMessage(const BufferPtr& buffer);
    size_t sendRaw(const BufferPtr& buffer);
    void reportClosed();

    boost::asio::io_context* m_io = nullptr;
    std::shared_ptr<EndPointAdapter> m_remote;
    std::shared_ptr<boost::asio::ip::udp::socket> m_socket;
    ReceiveCallback m_onReceive;
    CloseCallback m_onClose;
    LinkProbes m_probes;
    bool m_disabled = false;
    uint8_t m_connectRetries = 0;
    std::atomic<bool> m_connected{false};
    BufferPtr m_pendingConnect;
    std::shared_ptr<KcpClientBase> m_kcp;
    std::shared_ptr<UdpTunnelClient> m_tunnelClient;
};

} // namespace kvproxy
