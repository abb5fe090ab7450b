// Where a relay control session gets the tunnels it gives to flows, and the flow session that
// carries its path-MTU probes. The relay tunnels (TCP, UDP, ICMP and their TLS forms) implement
// it; the session only chooses the kind, the relay endpoint and the connect options, and keeps
// the token the tunnel registers with. Engine thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include "client/EndPointAdapter.h"
#include "common/BufferAllocatedType.h"
#include "common/OptionInfo.h"
#include "session/OutputTransportBase.h"

namespace kvproxy {

enum class TunnelKind {
    Tcp,         // a TCP data port of the relay
    TlsOverTcp,  // the relay's TLS port
    Udp,         // a UDP data port
    TlsOverUdp,  // the TLS port
    IcmpV2,      // a UDP data port
    TlsOverIcmp, // the TLS port
};

const char* tunnelKindName(TunnelKind kind);

struct TunnelRequest {
    TunnelRequest(TunnelKind kind, const EndPointAdapter& first) : kind(kind), first(first) {}

    TunnelKind kind;
    std::shared_ptr<boost::asio::io_context> io;
    boost::asio::ip::address relay;
    uint16_t port = 0;
    OptionInfo options;
    // The flow's destination as the options describe it (a copy).
    EndPointAdapter first;
    uint32_t tokenId = 0;
    // The session's token buffer itself (counted): a tunnel made before a re-login sees the new
    // token.
    BufferPtr token;
    uint16_t dnsMasqPort = 0;
};

// The flow session of a path-MTU detection, as its control session looks after it.
class MtuProbeSession {
public:
    virtual ~MtuProbeSession() = default;
    // Past its idle deadline.
    virtual bool isExpired() const = 0;
    virtual bool isClosed() const = 0;
    virtual void cancel() = 0;
};

class TunnelFactory {
public:
    virtual ~TunnelFactory() = default;

    // Makes and opens the tunnel. May throw boost::system::system_error from its sockets; null
    // when this kind cannot be made.
    virtual std::shared_ptr<OutputTransportBase> open(const TunnelRequest& request) = 0;

    // Starts a path-MTU detection over a UDP tunnel of the request; `onMtu` gets the MTU found.
    // Null when it could not be started.
    virtual std::shared_ptr<MtuProbeSession> startMtuDetection(const TunnelRequest& request,
                                                               std::function<void(uint16_t mtu)> onMtu) = 0;
};

} // namespace kvproxy
