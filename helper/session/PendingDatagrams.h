// The datagrams a flow's captured side holds while its session's output takes nothing (a tunnel
// still connecting): the one queue, and the one overflow rule, of every datagram input (the
// gateway's UDP flows, the engine's own DNS client). Engine thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <utility>

#include "client/EndPointAdapter.h"
#include "common/BufferAllocatedType.h"
#include "common/DropReport.h"
#include "session/Session.h"

namespace kvproxy {

class PendingDatagrams {
public:
    // A stalled output must not make the queue grow without end. When it is full the oldest
    // datagram goes: it is the least useful one to deliver late (a game's newest state, a
    // resolver's newest retry).
    static constexpr size_t kCapacity = 256;

    // Hands the datagram to the output, in order behind those waiting: with none waiting it is
    // offered at once and kept only when the output takes nothing; otherwise it joins the queue
    // and the queue is offered. Returns the result of the last offer.
    size_t upload(Session& session, const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint);

    // Offers the waiting datagrams, oldest first, until the output takes nothing; returns the
    // result of the last offer. A datagram the output took any of is done with: a datagram is
    // sent whole or not at all, since its tail sent later would reach the peer as a datagram of
    // its own that the client never sent.
    size_t drain(Session& session);

    size_t size() const { return m_datagrams.size(); }
    bool empty() const { return m_datagrams.empty(); }
    // Datagrams dropped by the overflow rule since the queue was made.
    size_t dropped() const { return m_dropped; }

private:
    // Appends the datagram, dropping the oldest one when the queue is full.
    void push(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint);

    std::deque<std::pair<BufferPtr, std::shared_ptr<EndPointAdapter>>> m_datagrams;
    size_t m_dropped = 0;
    DropReport m_drops{"flow output queue (datagrams)"};
};

} // namespace kvproxy
