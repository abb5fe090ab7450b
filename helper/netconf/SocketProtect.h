// Keeping a socket out of the tunnel: relay control and data sockets and direct outbounds are
// bound to the machine's primary interface, so their packets leave through it even though the
// tunnel's routes cover their destinations.
#pragma once

#include <mutex>
#include <string>

namespace kvproxy {

// Binds `fd` to the interface of the IPv4 default route (or, without one, of the IPv6 default
// route). False, with the reason in `error`, when there is no default route or the system
// refused the binding. Reads the routing table on every call.
bool protectSocket(int fd, std::string& error);

// Protects sockets as `protectSocket` does, but reads the routing table only for the first
// socket after a network change: every new relay flow opens a socket, and a route dump per flow
// costs more than the rest of the flow's set-up. Thread-safe: sockets are protected on the
// engine thread while the network change watch runs on its own.
class SocketProtector {
public:
    bool protect(int fd, std::string& error);
    // Forgets the interface; the next socket looks the default route up again. Called when the
    // network path changes (the network change watch) and when the engine starts.
    void networkChanged();

private:
    std::mutex m_mutex;
    std::string m_interface; // empty: not known, look it up
};

// The process's protector, used by every relay and direct socket of the engine.
SocketProtector& socketProtector();

} // namespace kvproxy
