// The client side of one TCP connection that an outside component redirected to the engine's
// redirect listener: the connection's peer address and port are the flow's destination. A stream
// input (session/StreamInput) with no first-bytes phase: everything the client sends goes to the
// session. Engine thread only.
#pragma once

#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "session/StreamInput.h"

namespace kvproxy {

class RedirectTcp : public StreamInput {
public:
    RedirectTcp() : StreamInput("redirect") {}

    // The recorded peer, or nullptr (logged) before setSocket.
    std::shared_ptr<boost::asio::ip::tcp::endpoint> getRemoteSockaddr() const;
};

} // namespace kvproxy
