// The set-up of a stream tunnel's socket to the relay.
#include "session/TunnelSocket.h"

namespace kvproxy {

void setUpTunnelSocket(Handshake& socket, const boost::asio::ip::tcp::endpoint& relay,
                       const DirectSocketSettings& settings, const EndPointAdapter& flow)
{
    socket.open(relay.protocol());
    if (settings.protect) {
        settings.protect(socket.nativeHandle(), flow.tag());
    }
    if (!settings.bindAddress.empty()) {
        socket.bind(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(settings.bindAddress), 0));
    }
    if (flow.goesThroughTunnel()) {
        socket.setNoDelay(true);
    }
}

} // namespace kvproxy
