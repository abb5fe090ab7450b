// The structured "dns" directive: search domains and servers by priority. Parsed from option
// text that arrives from outside; only search domains and addresses reach the builder, the rest
// is validated.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/ip/IPv6Addr.h"
#include "common/options/OptionList.h"

namespace kvproxy {

struct DnsServer {
    enum DomainType { DOMAINS_NONE = 0, RESOLVE_DOMAINS = 1, EXCLUDE_DOMAINS = 2 };
    enum Dnssec { DNSSEC_UNSET = 0, DNSSEC_NO = 1, DNSSEC_YES = 2, DNSSEC_OPTIONAL = 3 };
    enum Transport { TRANSPORT_UNSET = 0, TRANSPORT_PLAIN = 1, TRANSPORT_HTTPS = 2, TRANSPORT_TLS = 3 };

    // Priority word: optional '-' and digits, at most 4 characters, -128 to 127.
    static int parsePriority(const std::string& word);

    uint32_t m_address4 = 0; // 0: none
    IPv6::Addr m_address6;   // all zero: none
    uint32_t m_port4 = 0;
    uint32_t m_port6 = 0;
    std::vector<std::string> m_domains;
    DomainType m_domainType = DOMAINS_NONE;
    Dnssec m_dnssec = DNSSEC_UNSET;
    Transport m_transport = TRANSPORT_UNSET;
    std::string m_sni;
};

struct DnsOptions {
    // Every "dns" option in list order; throws option_error or an address error.
    static DnsOptions parse(const OptionList& options);
    DnsServer& serverFor(int priority) { return m_servers[priority]; }

    std::vector<std::string> m_searchDomains;
    std::map<int, DnsServer> m_servers; // ascending priority
};

} // namespace kvproxy
