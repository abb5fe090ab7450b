// An IPv4 socket for ICMP echo requests. The engine asks for the unprivileged ICMP datagram
// socket first; where the kernel's ping group range refuses it (net.ipv4.ping_group_range, "1 0"
// on many systems) a process running as root gets a raw ICMP socket instead. The two differ in
// what a read returns: the datagram socket delivers the ICMP message alone and only the echo
// replies carrying its own identifier (the kernel sets the identifier of every request to the
// socket's own); the raw socket delivers every ICMP packet that arrives, IPv4 header first.
#pragma once

namespace platform {

struct IcmpSocket {
    int fd = -1;           // -1 when neither kind could be opened
    bool ipHeader = false; // reads start with the IPv4 header (the raw socket)
    int error = 0;         // errno of the datagram socket's refusal when fd is -1
};

// Opens a non-blocking, close-on-exec IPv4 ICMP socket as described above.
IcmpSocket openIcmpSocket();

} // namespace platform
