// Queries of the system's IPv4 interface addresses (getifaddrs) in the calling thread's network
// namespace: which interface is the default one, which address lies in a given network.
#pragma once

#include <string>

namespace kvproxy {

// True when an IPv4 address of the interface lies in the check address's network (under that
// address's netmask); the last matching address is written to `address`.
bool getIPAddressbyIfName(const std::string& ifName, const std::string& checkAddress, std::string& address);
// The first interface that is up and running with a private IPv4 address (not 127.0.0.1, not a
// broadcast address of its own); empty text when there is none.
std::string getDefaultNetIfName();
// True when the interface carries exactly that IPv4 address.
bool interfaceHasAddress(const std::string& ifName, const std::string& address);

} // namespace kvproxy
