#include "protocol/IcmpDelay.h"

#include <exception>
#include <utility>

#include "common/AsioTimer.h"
#include "common/FarloLog.h"
#include "protocol/DelayTimer.h"
#include "protocol/IcmpEcho.h"
#include "protocol/ProtocolFilter.h"

namespace kvproxy {

namespace {

constexpr uint8_t kIcmp = 1;
constexpr size_t kEchoHeader = 8; // type, code, checksum, identifier, sequence number

uint16_t word(const uint8_t* at)
{
    return static_cast<uint16_t>((at[0] << 8) | at[1]);
}

} // namespace

IcmpDelay::IcmpDelay(std::shared_ptr<boost::asio::io_context> ioContext, std::shared_ptr<EndPointAdapter> source,
                     std::shared_ptr<EndPointAdapter> destination)
    : m_ioContext(std::move(ioContext)), m_sourceEndpoint(std::move(source)),
      m_destinationEndpoint(std::move(destination))
{
    if (m_ioContext) {
        m_timer = std::make_shared<AsioTimer>(*m_ioContext);
    }
}

IcmpDelay::~IcmpDelay()
{
    if (m_timer) {
        m_timer->halt(); // a reply still waiting is dropped
    }
    m_connected = false;
}

size_t IcmpDelay::sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& /*remote*/)
{
    const size_t size = buffer ? buffer->size() : 0;
    int32_t delay = 0;
    if (m_destinationEndpoint) {
        Singleton<ProtocolFilter>::instance()->getDelay(m_destinationEndpoint->gameId(), kIcmp,
                                                        m_destinationEndpoint->ipv4HostOrder(), delay);
    }
    KV_LOG_DEBUG("icmp delay receive a icmp package, delay:%d, buffer size:%d", delay, static_cast<int>(size));
    if (delay < 1 || !buffer) {
        return 0;
    }
    if (size != 0) {
        // Only a whole echo request has an echo reply; anything else of the exchange (a reply, an
        // error report, a cut message) ends here: the conversion would make a message nobody
        // asked for.
        const uint8_t* message = buffer->data();
        if (size < kEchoHeader || message[0] != kIcmpEchoRequest) {
            return size;
        }
        KV_LOG_DEBUG("icmp header, type:%d, code:%d, id:%d, seqno:%d, checksum:%d", message[0], message[1],
                     word(message + 4), word(message + 6), word(message + 2));
        messageToEchoReply(buffer->data(), size);
    }
    std::shared_ptr<Session> session = m_session.lock();
    if (!session) {
        KV_LOG_ERROR("delay icmp shared session is nullptr!");
        return size;
    }
    if (!m_timer || m_timer->isHalted()) {
        return size; // cancelled or closed: taken, never answered
    }
    try {
        replyAfter(m_timer, delay, [session, buffer] { session->sendToInput(buffer, nullptr, std::string()); });
    } catch (const std::exception& error) {
        KV_LOG_ERROR("icmp delay reply not scheduled:%s", error.what());
    }
    return size;
}

void IcmpDelay::cancel()
{
    if (!m_timer) {
        return;
    }
    try {
        m_timer->halt();
    } catch (const std::exception& error) {
        KV_LOG_ERROR("cancel icmp socket failed:%s", error.what());
    }
}

void IcmpDelay::close()
{
    if (m_timer) {
        m_timer->halt(); // the wait holds the timer: halting it is what drops the waiting reply
        m_timer.reset();
    }
    m_connected = false;
}

std::string IcmpDelay::keyText()
{
    if (!m_sourceEndpoint || !m_destinationEndpoint) {
        return "icmp:";
    }
    return "icmp:" + m_sourceEndpoint->addressText() + "|" + m_destinationEndpoint->addressText();
}

} // namespace kvproxy
