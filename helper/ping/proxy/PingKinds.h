// The identifier-keyed pings of the link detectors: what kind of ping runs, and what a ping
// reports through its callback.
#pragma once

#include <functional>

namespace proxyPing {

enum PINGTYPE {
    PING_TYPE_TCP = 1,        // a TCP connect on the default route
    PING_TYPE_UDP = 2,        // a UDP datagram that anything answers
    PING_TYPE_MOBILE_TCP = 3, // a TCP connect on a socket bound to the mobile interface
};

enum PINGCALLBACKTYPE {
    PING_CALLBACK_SUCCESS = 0, // connected (TCP), a datagram came back (UDP)
    PING_CALLBACK_FAILED = 1,  // the connect or the read failed, or the TCP connect timed out
    PING_CALLBACK_SOCKET = 2,  // a TCP ping's socket is open: value is its descriptor; false drops it
};

// (id, kind, type, value): the value is the descriptor for PING_CALLBACK_SOCKET, else 0. The
// result counts only for PING_CALLBACK_SOCKET.
using PingCallback = std::function<bool(int id, PINGCALLBACKTYPE kind, PINGTYPE type, int value)>;

} // namespace proxyPing
