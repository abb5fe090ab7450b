// The queue of datagrams waiting for a session's output.
#include "session/PendingDatagrams.h"

namespace kvproxy {

size_t PendingDatagrams::upload(Session& session, const BufferPtr& buffer,
                                const std::shared_ptr<EndPointAdapter>& endpoint)
{
    if (m_datagrams.empty()) {
        const size_t taken = session.sendToOutput(buffer, endpoint);
        if (taken == 0) {
            push(buffer, endpoint);
        }
        return taken;
    }
    // Behind the waiting ones, so that datagrams leave in upload order.
    push(buffer, endpoint);
    return drain(session);
}

size_t PendingDatagrams::drain(Session& session)
{
    size_t taken = 0;
    while (!m_datagrams.empty()) {
        // A copy: the entry must live through the call, whatever the output does meanwhile.
        const auto front = m_datagrams.front();
        taken = session.sendToOutput(front.first, front.second);
        if (taken == 0) {
            break; // not taken: stays first, in order
        }
        m_datagrams.pop_front();
    }
    return taken;
}

void PendingDatagrams::push(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint)
{
    if (m_datagrams.size() >= kCapacity) {
        m_drops.dropped(m_datagrams.front().first->size(), m_datagrams.size());
        m_datagrams.pop_front();
        ++m_dropped;
    }
    m_datagrams.emplace_back(buffer, endpoint);
}

} // namespace kvproxy
