// The tunnel reachability probe of one address (see the header).
#include "ping/detector/GameDetectionDstConnectivity.h"

#include <cstring>

#include "client/BufferManager.h"
#include "common/SystemInfo.h"
#include "ping/pinger/IcmpEcho.h"

namespace kvproxy {

// Sends an echo request into the flow session and judges the replies the session hands back. start
// goes through uploadUdp, which queues a request the output refuses; startRead retries the queue,
// and sendMsg compares replies with the token. The session is held weakly, so it has to be alive
// when start is called.
void GameDetectionDstConnectivity::start(std::shared_ptr<EndPointAdapter> destination, ResultCallback callback)
{
    m_destination = std::move(destination);
    m_callback = std::move(callback);
    uploadUdp(nullptr, m_destination);
}

size_t GameDetectionDstConnectivity::uploadUdp(const BufferPtr& /*buffer*/,
                                               const std::shared_ptr<EndPointAdapter>& endpoint)
{
    const std::vector<uint8_t> request = echo::echoRequest(static_cast<uint16_t>(randomU32()), 0, kToken);
    BufferPtr buffer = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(request.size()));
    buffer->append(request.data(), request.size());
    const std::shared_ptr<Session> session = m_session.lock();
    // Without a session the request is dropped, not queued.
    if (!session) {
        return 0;
    }
    const size_t taken = session->sendToOutput(buffer, endpoint);
    if (taken == 0) {
        m_pending.emplace_back(buffer, endpoint);
    }
    return taken;
}

void GameDetectionDstConnectivity::startRead()
{
    const std::shared_ptr<Session> session = m_session.lock();
    if (!session) {
        return;
    }
    // An entry leaves the queue only after the output has taken it; the first refusal ends the
    // loop and keeps the rest in order.
    while (!m_pending.empty() && session->sendToOutput(m_pending.front().first, m_pending.front().second) != 0) {
        m_pending.pop_front();
    }
}

size_t GameDetectionDstConnectivity::sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>&)
{
    // The exact length is required before the comparison, which would otherwise read past the end
    // of a short reply.
    if (!buffer || buffer->size() != kMessageSize || !m_callback) {
        return 0;
    }
    const bool reached = std::memcmp(buffer->data() + echo::kHeaderSize, kToken, kMessageSize - echo::kHeaderSize) == 0;
    // A copy: the callback may close this probe.
    const ResultCallback callback = m_callback;
    callback(reached, m_destination ? m_destination->addressText() : std::string());
    return 0;
}

void GameDetectionDstConnectivity::close()
{
    m_pending.clear();
    m_destination.reset();
    // With no callback, sendMsg returns before it looks at a reply.
    m_callback = nullptr;
    m_closed = true;
}

} // namespace kvproxy
