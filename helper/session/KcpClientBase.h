// One KCP conversation as the relay tunnels use it: started on the tunnel's connected UDP socket,
// fed every datagram that arrives there, given each framed datagram of the flow as one message,
// and handing every message it completes to the tunnel's receive function.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/ip/udp.hpp>

#include "common/BufferAllocatedType.h"

namespace kvproxy {

class KcpClientBase {
public:
    virtual ~KcpClientBase() = default;
    using Receive = std::function<void(const BufferPtr&)>;

    // Starts (or starts afresh: a new conversation state on the given socket); true when the
    // conversation exists afterwards.
    virtual bool start(uint32_t conversation, std::shared_ptr<boost::asio::ip::udp::socket> socket, uint16_t mtu,
                       Receive receive) = 0;
    virtual void stop() = 0;
    // Freezes the conversation: no update runs until the next start.
    virtual void cancelTimer() = 0;
    // Queues one message and flushes; the payload size, 0 on a client that is not started.
    virtual size_t send(const BufferPtr& buffer) = 0;
    virtual void input(const BufferPtr& buffer) = 0;
    virtual void setDup(uint32_t count) {}
    virtual uint8_t getDup() const { return 1; }
};

} // namespace kvproxy
