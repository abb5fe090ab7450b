// The identifier-keyed pings of the link detectors: what kind of ping runs, and what a ping
// reports through its callback.
#pragma once

#include <functional>
#include <memory>

#include <boost/system/error_code.hpp>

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

// A ping's owner as the ping reports to it: the callback with the ping's id and type. A ping that
// stops clears it first, so its cancelled operations report nothing.
class PingReporter {
public:
    explicit PingReporter(PINGTYPE type) : m_type(type) {}

    void set(int id, PINGTYPE type, PingCallback callback)
    {
        m_id = id;
        m_type = type;
        m_callback = std::move(callback);
    }
    // Reports an outcome (value 0); nothing once cleared.
    void report(PINGCALLBACKTYPE kind) const { ask(kind, 0); }
    // Asks the owner (a socket to protect: the value is its descriptor); false once cleared.
    bool ask(PINGCALLBACKTYPE kind, int value) const
    {
        if (!m_callback) {
            return false;
        }
        const PingCallback callback = m_callback; // the owner may stop the ping from inside
        return callback(m_id, kind, m_type, value);
    }
    void clear() { m_callback = nullptr; }

private:
    PingCallback m_callback;
    int m_id = 0;
    PINGTYPE m_type;
};

// Closes and drops a ping's socket, if it has one.
template <typename Socket> void closePingSocket(std::unique_ptr<Socket>& socket)
{
    if (socket) {
        boost::system::error_code ignored;
        socket->close(ignored);
        socket.reset();
    }
}

} // namespace proxyPing
