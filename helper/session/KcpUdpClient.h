// The KCP conversation of a UDP or ICMP relay tunnel in KCP mode: KCP's segments go straight to
// the tunnel's socket, an engine timer drives KCP's clock, and the duplication count follows the
// configuration (the game's current count, unless a fixed count is configured). Segments waiting
// to be sent or acknowledged are bounded (kMaxWaitingSegments): beyond, datagrams are dropped with
// a line now and then. Engine thread only.
#pragma once

#include <atomic>
#include <memory>

#include "common/AsioTimer.h"
#include "common/DropReport.h"
#include "kcp/ikcp.h"
#include "session/KcpClientBase.h"

namespace kvproxy {

class KcpUdpClient final : public KcpClientBase, public std::enable_shared_from_this<KcpUdpClient> {
public:
    // `gameId`: the game whose record holds the current duplication count.
    // Segments waiting (queued or unacknowledged) from which on datagrams are dropped: eight send
    // windows.
    static constexpr uint32_t kMaxWaitingSegments = 256;

    explicit KcpUdpClient(uint32_t gameId) : m_gameId(gameId) {}
    ~KcpUdpClient();

    bool start(uint32_t conversation, std::shared_ptr<boost::asio::ip::udp::socket> socket, uint16_t mtu,
               Receive receive) override;
    void stop() override;
    void cancelTimer() override;
    size_t send(const BufferPtr& buffer) override;
    void input(const BufferPtr& buffer) override;
    void setDup(uint32_t count) override;
    uint8_t getDup() const override;

    bool isStarted() const { return !m_stopped.load(); }
    // Segments the conversation sent again after their timer ran out (0 when stopped).
    uint32_t timeoutResends() const;
    // Segments waiting to be sent or acknowledged (0 when stopped).
    size_t waitingSegments() const;
    // Datagrams dropped because too many segments waited.
    uint64_t droppedDatagrams() const { return m_drops.total(); }

private:
    static int output(const char* bytes, int length, ikcpcb* kcp, void* user);
    void armTimer(uint32_t ms);
    void onTimer();
    // Brings the count back to the configured one (a count the peer pushed is set back).
    void syncDup();
    void release();

    const uint32_t m_gameId;
    std::shared_ptr<AsioTimer> m_timer;
    std::shared_ptr<boost::asio::ip::udp::socket> m_socket;
    Receive m_receive;
    ikcpcb* m_kcp = nullptr;
    std::atomic<bool> m_stopped{true};
    DropReport m_drops{"kcp send queue (segments)"};
};

} // namespace kvproxy
