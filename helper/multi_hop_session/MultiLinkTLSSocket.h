// The TLS link of a multi-link tunnel: multi-link datagrams to a relay over a TLS stream (the
// relay's TLS port). It sends the tunnel's connect message as it is once the TLS connection is up
// and waits for the relay's reply frame; after that every datagram travels as a 16-bit length and
// the datagram, both ways. Datagrams given before the reply wait in order and leave after it.
// A reply that refuses the link, or a close (code 2) later on, ends it: disabled and reported.
// What waits (before the reply, and for the stream to take it) is bounded: once kQueueLimit bytes
// wait, further datagrams are dropped, with a line now and then, until the relay reads again;
// the stream's writer waits for the socket meanwhile. Engine thread only; made with std::make_shared.
#pragma once

#include <atomic>
#include <deque>
#include <memory>

#include "common/DropReport.h"
#include "multi_hop_session/MultiLinkSocketBase.h"
#include "session/TlsClientSettings.h"

namespace kvproxy {

class Handshake;

class MultiLinkTLSSocket final : public MultiLinkSocketBase, public std::enable_shared_from_this<MultiLinkTLSSocket> {
public:
    // Checks (one a second) a link may wait for its reply before it gives up.
    static constexpr uint8_t kConnectChecks = 5;
    // Bytes waiting (framed) from which on datagrams are dropped; a real-time datagram that waits
    // behind this much is of no use any more.
    static constexpr size_t kQueueLimit = 256 * 1024;

    explicit MultiLinkTLSSocket(std::shared_ptr<const TlsClientSettings> tls) : m_tls(std::move(tls)) {}
    ~MultiLinkTLSSocket();

    // MultiLinkSocketBase (the multiplexed flag of open is not used by this link)
    void open(boost::asio::io_context& io, const std::shared_ptr<EndPointAdapter>& remote, ReceiveCallback onReceive,
              CloseCallback onClose, bool useUdpTunnel) override;
    void close() override;
    void cancel() override;
    uint64_t sendMsg(const BufferPtr& buffer) override;
    // Keeps the connect message; it leaves once the TLS connection is up.
    uint64_t sendConnectMsg(const BufferPtr& buffer) override;
    bool checkConnect() override;
    uint32_t linkId() override;
    std::string remoteAddress() override;
    LinkStatistics statistics() override { return m_probes.statistics(); }
    void disable() override { m_disabled = true; }
    void enable() override { m_disabled = false; }
    bool isDisabled() override { return m_disabled; }

    bool isConnected() const { return m_connected.load(); }
    // Bytes waiting to be written (before the reply and behind it), the connect message included.
    size_t queuedBytes() const { return m_queuedBytes; }
    // A write is under way (waiting for the stream to take it).
    bool isWriting() const { return m_writing; }
    // Datagrams dropped for a full queue.
    uint64_t droppedDatagrams() const { return m_drops.total(); }

private:
    void onConnect(const boost::system::error_code& error);
    uint64_t sendFrame(const BufferPtr& buffer);
    void writeFront();
    void onWrite(const boost::system::error_code& error, size_t bytes);
    void readMore();
    void onRead(const BufferPtr& buffer, const boost::system::error_code& error, size_t bytes);
    void handleFrame(const uint8_t* bytes, size_t size);
    void handleFirstReply(const uint8_t* bytes, size_t size);
    void fail();

    std::shared_ptr<const TlsClientSettings> m_tls;
    std::shared_ptr<EndPointAdapter> m_remote;
    std::shared_ptr<Handshake> m_stream;
    std::atomic<bool> m_connected{false};
    bool m_refused = false;
    bool m_failed = false;
    uint8_t m_checks = 0;
    bool m_disabled = false;
    BufferPtr m_firstFrame;
    LinkProbes m_probes;
    // Framed datagrams (and the first frame) in order; the front one is being written.
    std::deque<BufferPtr> m_writes;
    size_t m_written = 0;
    bool m_writing = false;
    // Unframed datagrams that wait for the relay's reply.
    std::deque<BufferPtr> m_waiting;
    // The bytes in m_writes (not yet written) and m_waiting.
    size_t m_queuedBytes = 0;
    DropReport m_drops{"multi-link tls link queue (bytes)"};
    // Bytes read and not yet cut into frames (less than one frame and one read).
    std::vector<uint8_t> m_received;
    ReceiveCallback m_onReceive;
    CloseCallback m_onClose;
};

} // namespace kvproxy
