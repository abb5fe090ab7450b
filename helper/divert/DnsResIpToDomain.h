// Which domain each IPv4 address was learned for, from the DNS answers of every game. An address
// keeps the first domain it was learned for. Shared by every packet filter and packet processor,
// all of them on the engine thread; no lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/Singleton.h"

namespace kvproxy {

class DnsResIpToDomain : public Singleton<DnsResIpToDomain> {
public:
    // `address` in host byte order. Does nothing when the address is already known.
    void addDomain(uint32_t address, std::string&& domain);
    // The domain learned for the address, empty when none was.
    std::string getDomain(uint32_t address);

    size_t size();

private:
    std::map<uint32_t, std::string> m_domains;
};

} // namespace kvproxy
