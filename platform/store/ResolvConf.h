// The resolver configuration file (resolv(5)) as the configuration store reads and writes it:
// the name servers and the search list. Pure functions, no I/O.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ResolverSettings {
    std::vector<std::string> servers;       // "nameserver" lines, in file order
    std::vector<std::string> searchDomains; // the last "search" or "domain" line

    bool operator==(const ResolverSettings& other) const
    {
        return servers == other.servers && searchDomains == other.searchDomains;
    }
};

// Reads what the C library's resolver reads; lines it would ignore are skipped.
ResolverSettings parseResolvConf(const std::string& text);

// `base` with its nameserver, search and domain lines replaced by `settings`; every other line
// (options, sortlist, comments) is kept. Nothing when a server is not an IP address or a domain
// holds a character other than letters, digits, '-', '_' and '.': a value with a blank or a line
// break would otherwise add words or lines of its own to the file.
std::optional<std::string> renderResolvConf(const std::string& base, const ResolverSettings& settings);

} // namespace platform
