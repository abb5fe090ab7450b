// An ordered list of addresses (the resolved addresses of the tun configuration's servers),
// shared on the engine thread through AddrList::Ptr.
#pragma once

#include <algorithm>
#include <vector>

#include "common/RC.h"
#include "common/RCPtr.h"
#include "common/ip/IpAddr.h"

namespace kvproxy::IP {

class AddrList : public std::vector<Addr>, public RC<thread_unsafe_refcount> {
public:
    using Ptr = RCPtr<AddrList>;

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
