// Loopback UDP socket pairs on kernel-chosen ports.
#include "common/UdpSocketPair.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "common/ScopedFD.h"

namespace kvproxy {

namespace {

// A UDP socket bound to 127.0.0.1 on a port the kernel picks; its bound address in `bound`.
bool openBound(ScopedFD& fd, sockaddr_storage& bound, socklen_t& boundLength)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo* result = nullptr;
    if (getaddrinfo("127.0.0.1", "0", &hints, &result) != 0 || result == nullptr) {
        return false;
    }
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(result, freeaddrinfo);
    fd.reset(socket(result->ai_family, result->ai_socktype | SOCK_CLOEXEC, result->ai_protocol));
    if (!fd.defined()) {
        return false;
    }
    // No address reuse: with it on both sockets, another local user could bind the same port
    // beside ours and pass for the connected peer.
    if (bind(fd.get(), result->ai_addr, result->ai_addrlen) != 0) {
        return false;
    }
    boundLength = sizeof bound;
    return getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0;
}

int64_t makePair(bool connectBoth)
{
    ScopedFD first;
    ScopedFD second;
    sockaddr_storage firstAddr{};
    sockaddr_storage secondAddr{};
    socklen_t firstLength = 0;
    socklen_t secondLength = 0;
    if (!openBound(first, firstAddr, firstLength) || !openBound(second, secondAddr, secondLength)) {
        return -1;
    }
    if (connect(first.get(), reinterpret_cast<sockaddr*>(&secondAddr), secondLength) != 0) {
        return -1;
    }
    if (connectBoth && connect(second.get(), reinterpret_cast<sockaddr*>(&firstAddr), firstLength) != 0) {
        return -1;
    }
    const uint64_t high = static_cast<uint32_t>(first.release());
    const uint64_t low = static_cast<uint32_t>(second.release());
    return static_cast<int64_t>(high << 32 | low);
}

} // namespace

int64_t createConnectedUdpSocketPair()
{
    return makePair(true);
}

int64_t createUdpSocketPair()
{
    return makePair(false);
}

} // namespace kvproxy
