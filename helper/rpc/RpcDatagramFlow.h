// What the hand-over manager keeps per datagram sender (one flow per sender port on the rpc UDP
// socket: a UDP flow or an ICMP flow), and what such a flow asks of the manager. Engine thread
// only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/ip/udp.hpp>

#include "client/EndPointAdapter.h"
#include "common/BufferAllocatedType.h"
#include "common/LogRateLimit.h"

namespace dispatcher {
class Dispatcher;
}

namespace kvproxy {

class OutputTransportBase;
class RpcUdp;

// One handed-over datagram flow.
class RpcProxyBase {
public:
    virtual ~RpcProxyBase() = default;

    // One datagram of the flow's sender, its header (where it has one) included.
    virtual void onRecv(const BufferPtr& buffer) = 0;
    // Ends every session of the flow at once.
    virtual void release() = 0;
    // Retires the flow's expired sessions against the session clock `now`; true when the flow
    // itself has been idle long enough to go.
    virtual bool checkTimeout(uint64_t now) = 0;
};

// The decisions a datagram flow asks of the hand-over manager.
class RpcDatagramHost {
public:
    using EndPoint = std::shared_ptr<EndPointAdapter>;

    // The transports of a new session; all empty when the flow gets none.
    struct Transports {
        std::shared_ptr<OutputTransportBase> output;
        std::shared_ptr<RpcUdp> input;
        // Where later datagrams of the flow are checked (may be empty).
        std::shared_ptr<dispatcher::Dispatcher> next;
    };

    virtual ~RpcDatagramHost() = default;

    // The verdict on a DNS request of the game; a game without a filter is judged by the main
    // game's, and `gameId` then names the main game.
    virtual std::string filterDnsRequest(const uint8_t* bytes, uint32_t length, uint16_t port, uint32_t& gameId) = 0;
    // The divert action of a flow; also written as the destination's divert type.
    virtual std::string matchOutTag(const EndPoint& source, const EndPoint& destination, uint32_t& gameId,
                                    uint8_t isGame) = 0;
    // A new UDP session toward `destination` for the first datagram (without its header).
    virtual Transports createUdpSessionCallback(const BufferPtr& datagram,
                                                const boost::asio::ip::udp::endpoint& destination, uint32_t gameId,
                                                uint8_t isGame) = 0;
    // A new ICMP session toward `destination` for the first ICMP message (without its header).
    virtual Transports createIcmpSessionCallback(const BufferPtr& datagram,
                                                 const boost::asio::ip::udp::endpoint& destination, uint32_t gameId,
                                                 uint8_t isGame) = 0;
    // Where a flow's failure lines are held to one a cause a second: every new sender fails the
    // same way while the cause lasts (out of descriptors, say).
    virtual LogRateLimit& failureLines() = 0;
};

} // namespace kvproxy
