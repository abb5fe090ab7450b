// ICMP echo sockets on Linux (see the header).
#include "platform/socket/IcmpSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace platform {

IcmpSocket openIcmpSocket()
{
    IcmpSocket result;
    result.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (result.fd >= 0) {
        return result;
    }
    // Saved before the second call can overwrite errno: if the raw socket is refused too, the
    // caller learns why the datagram socket was.
    result.error = errno;
    const int raw = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (raw >= 0) {
        result.fd = raw;
        result.ipHeader = true;
        // The fallback worked, so the first refusal no longer counts.
        result.error = 0;
    }
    return result;
}

} // namespace platform
