// An ordered list of addresses (the resolved addresses of the tun configuration's servers).
#pragma once

#include <algorithm>
#include <vector>

#include "common/ip/IpAddr.h"

namespace kvproxy::IP {

class AddrList : public std::vector<Addr> {
public:
    bool contains(const Addr& addr) const { return std::find(begin(), end(), addr) != end(); }
    // Appends the address unless an equal one is already listed.
    void addUnique(const Addr& addr)
    {
        if (!contains(addr)) {
            push_back(addr);
        }
    }
};

} // namespace kvproxy::IP
