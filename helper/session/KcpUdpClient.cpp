/*
 * Runs one KCP conversation over a connected UDP socket. A started client is driven from three
 * sides: sends queue a message and flush it at once, arriving datagrams are fed in and completed
 * messages go to the receive function, and a self-rearming timer advances KCP's clock for resends.
 * Segments KCP produces come back through a static callback that writes them to the socket. A null
 * conversation or the stopped flag turns sending, input and the timer step into no-ops, so calls
 * after a stop do no harm.
 */
#include "session/KcpUdpClient.h"

#include <sys/socket.h>

#include <chrono>

#include "client/BufferManager.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/MillisecondTicks.h"

namespace kvproxy {

namespace {

constexpr uint8_t kMaxDup = 5;
constexpr uint32_t kDueWaitMs = 3;
constexpr uint32_t kLongestWaitMs = 10;

// Truncated to 32 bits, so the value wraps after about 49.7 days; callers may only use unsigned
// differences of it, as onTimer does.
uint32_t nowMs()
{
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace

KcpUdpClient::~KcpUdpClient()
{
    release();
}

// Clearing the pointer makes a second call harmless, as when stop is followed by the destructor.
void KcpUdpClient::release()
{
    if (m_kcp != nullptr) {
        ikcp_release(m_kcp);
        m_kcp = nullptr;
    }
}

bool KcpUdpClient::start(uint32_t conversation, std::shared_ptr<boost::asio::ip::udp::socket> socket, uint16_t mtu,
                         Receive receive)
{
    m_socket = std::move(socket);
    m_receive = std::move(receive);
    // A second start begins a fresh conversation: the earlier state is released, not leaked.
    release();
    // KCP keeps this raw pointer and hands it to output; the destructor releases the conversation,
    // so the pointer does not outlive the client.
    m_kcp = ikcp_create(conversation, this);
    if (m_kcp == nullptr) {
        KV_LOG_ERROR("create kvp v1 failed");
        return false;
    }
    ikcp_setoutput(m_kcp, &KcpUdpClient::output);
    ikcp_setmtu(m_kcp, mtu);
    KV_LOG_DEBUG("ikcp_setmtu %d", static_cast<int>(mtu));
    // No-delay mode, a 3 ms interval, fast resend after one skipping acknowledgement, and no
    // congestion window: latency is preferred over bandwidth.
    ikcp_nodelay(m_kcp, 1, 3, 1, 1);
    // The old timer is halted first, or its pending wait would go on driving the new conversation
    // beside the new timer.
    if (m_timer) {
        m_timer->halt();
        m_timer.reset();
    }
    if (!m_socket) {
        KV_LOG_ERROR("udp socket is nullptr, start kcp timer failed.");
    } else {
        m_timer =
            std::make_shared<AsioTimer>(static_cast<boost::asio::io_context&>(m_socket->get_executor().context()));
        armTimer(2);
    }
    m_stopped = false;
    // This comes after ikcp_create because setDup ignores a client without a conversation.
    const uint8_t fixed = Singleton<ClientConfigure>::instance()->defaultConfig().m_fixedDup;
    const uint8_t current = Singleton<ClientConfigure>::instance()->getGameConfig(m_gameId).m_kcpDup;
    if (fixed != 0) {
        setDup(fixed);
    } else if (current >= 2) {
        setDup(current);
    }
    return true;
}

void KcpUdpClient::armTimer(uint32_t ms)
{
    if (!m_timer || m_timer->isHalted()) {
        return;
    }
    m_timer->expires_after(ticksFromMilliseconds(ms));
    // The pending wait holds the client weakly, so it does not keep it alive; the client must be
    // owned by a shared pointer for shared_from_this to work.
    std::weak_ptr<KcpUdpClient> weak = shared_from_this();
    m_timer->async_wait([weak](const boost::system::error_code& error) {
        auto self = weak.lock();
        if (!error && self) {
            self->onTimer();
        }
    });
}

void KcpUdpClient::onTimer()
{
    if (m_kcp == nullptr || m_stopped) {
        return;
    }
    const uint32_t now = nowMs();
    ikcp_update(m_kcp, now);
    uint32_t wait = ikcp_check(m_kcp, now) - now;
    // A wait of 7 ms is kept, while 0 (already due) and 25 (too long) both become 3 ms, so the
    // clock is never left for more than 10 ms.
    if (wait == 0 || wait > kLongestWaitMs) {
        wait = kDueWaitMs;
    }
    armTimer(wait);
}

void KcpUdpClient::stop()
{
    m_stopped = true;
    if (m_timer) {
        m_timer->halt();
        m_timer.reset();
    }
    release();
    m_socket.reset();
}

// The halted timer stays in place, so armTimer refuses to arm it until start makes another.
void KcpUdpClient::cancelTimer()
{
    if (m_timer) {
        m_timer->halt();
    }
}

void KcpUdpClient::syncDup()
{
    const uint8_t fixed = Singleton<ClientConfigure>::instance()->defaultConfig().m_fixedDup;
    if (fixed >= 2) {
        setDup(fixed);
    } else if (fixed == 0) {
        // The "dup" operation writes the game's record, so the count is read from there.
        const uint8_t current = Singleton<ClientConfigure>::instance()->getGameConfig(m_gameId).m_kcpDup;
        // A configured 0 means one copy and 9 is cut to 5.
        const uint8_t wanted = current == 0 ? 1 : std::min(current, kMaxDup);
        if (getDup() != wanted) {
            setDup(wanted);
        }
    }
}

size_t KcpUdpClient::send(const BufferPtr& buffer)
{
    // A stopped client has no conversation to ask or change: nothing is sent.
    if (m_kcp == nullptr || m_stopped || !buffer) {
        return 0;
    }
    syncDup();
    if (ikcp_waitsnd(m_kcp) >= static_cast<int>(kMaxWaitingSegments)) {
        // The peer acknowledges nothing (or far less than is sent): the datagram is dropped
        // rather than queued behind segments that cannot leave.
        m_drops.dropped(buffer->size(), static_cast<size_t>(ikcp_waitsnd(m_kcp)));
        return 0;
    }
    const int result =
        ikcp_send(m_kcp, reinterpret_cast<const char*>(buffer->data()), static_cast<int>(buffer->size()));
    if (result < 0) {
        KV_LOG_ERROR("kcp send msg failed, result:%d", result);
    }
    ikcp_flush(m_kcp);
    return buffer->size();
}

void KcpUdpClient::input(const BufferPtr& buffer)
{
    if (m_kcp == nullptr || m_stopped || !buffer) {
        return;
    }
    ikcp_input(m_kcp, reinterpret_cast<const char*>(buffer->data()), static_cast<long>(buffer->size()));
    // One datagram can complete several messages. The conversation is checked again each round
    // because the receive function may call stop, which frees it.
    while (m_kcp != nullptr && !m_stopped) {
        const int size = ikcp_peeksize(m_kcp);
        if (size < 0) {
            break;
        }
        BufferPtr message = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(size));
        const int n = ikcp_recv(m_kcp, reinterpret_cast<char*>(message->data()), size);
        if (n <= 0) {
            break;
        }
        message->setSize(static_cast<size_t>(n));
        if (m_receive) {
            m_receive(message);
        }
    }
}

void KcpUdpClient::setDup(uint32_t count)
{
    if (m_kcp == nullptr) {
        return;
    }
    // Counts of 0 (and multiples of 256, whose low byte is 0) would send each segment no times.
    const uint8_t low = static_cast<uint8_t>(count & 0xFF);
    // Only the low byte counts: 258 gives 2, and 7 is cut to 5.
    ikcp_setdup(m_kcp, low == 0 ? 1 : std::min(low, kMaxDup));
}

uint32_t KcpUdpClient::timeoutResends() const
{
    return m_kcp != nullptr ? ikcp_timeout_resends(m_kcp) : 0;
}

size_t KcpUdpClient::waitingSegments() const
{
    return m_kcp != nullptr ? static_cast<size_t>(ikcp_waitsnd(m_kcp)) : 0;
}

uint8_t KcpUdpClient::getDup() const
{
    return m_kcp != nullptr ? ikcp_getdup(m_kcp) : 1;
}

int KcpUdpClient::output(const char* bytes, int length, ikcpcb*, void* user)
{
    auto* self = static_cast<KcpUdpClient*>(user);
    if (!self->m_socket || !self->m_socket->is_open()) {
        return 0;
    }
    // The socket is connected, so no address is given. A data segment that fails to leave is like
    // one lost on the way: KCP sends it again when no acknowledgement comes.
    if (::send(self->m_socket->native_handle(), bytes, static_cast<size_t>(length), 0) < 0) {
        KV_LOG_ERROR("send udp udp socket failed.");
    }
    return 0;
}

} // namespace kvproxy
