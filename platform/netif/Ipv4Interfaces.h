// The system's IPv4 interface addresses, as the engine walks them to find its default interface
// and the address it has in a network.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// One IPv4 address of an interface. Addresses are dotted texts, empty where the system gives none.
struct Ipv4InterfaceAddress {
    std::string name;
    bool up = false;
    bool running = false;
    bool broadcastLink = false; // the link can broadcast (the address's broadcast address is in `broadcast`)
    std::string address;        // the numeric host text of the address; empty when it failed
    std::string addressError;   // why the numeric host text could not be made; empty when it was
    std::string netmask;
    std::string broadcast; // the kernel's broadcast address of this address; empty when it holds none
};

// Every IPv4 address of every interface in the calling thread's network namespace, in the
// system's order; none when the interface list cannot be read.
std::optional<std::vector<Ipv4InterfaceAddress>> listIpv4Addresses();

} // namespace platform
