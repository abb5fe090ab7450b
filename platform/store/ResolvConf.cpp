// resolv.conf reading and writing.
#include "platform/store/ResolvConf.h"

#include <arpa/inet.h>

#include <sstream>

namespace platform {

namespace {

// The longest name a resolver accepts (RFC 1035 section 2.3.4) and glibc's list limits.
constexpr size_t kMaxDomainLength = 253;
constexpr size_t kMaxSearchDomains = 32;
constexpr size_t kMaxServers = 32;

// Splits at whitespace, so indentation, tabs and a trailing carriage return vanish, and a blank
// line gives an empty list.
std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        out.push_back(word);
    }
    return out;
}

// Parsing and rendering share this test, so the lines that one reads are among those the other
// replaces. The whole first word must match: "#nameserver" is an ordinary line.
bool isKeywordLine(const std::vector<std::string>& lineWords)
{
    if (lineWords.empty()) {
        return false;
    }
    const std::string& keyword = lineWords[0];
    return keyword == "nameserver" || keyword == "search" || keyword == "domain";
}

// Parses the address and prints it again, so "2001:DB8:0::1" becomes "2001:db8::1". Since the
// result is printed from the binary form, it can't carry blanks or line breaks into the file.
std::optional<std::string> canonicalAddress(const std::string& text)
{
    // Sixteen bytes hold an IPv6 address; IPv4 uses the first four.
    unsigned char bytes[16];
    char out[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET, text.c_str(), bytes) == 1) {
        return std::string(inet_ntop(AF_INET, bytes, out, sizeof out));
    }
    if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
        return std::string(inet_ntop(AF_INET6, bytes, out, sizeof out));
    }
    return std::nullopt;
}

bool isDomain(const std::string& text)
{
    if (text.empty() || text.size() > kMaxDomainLength) {
        return false;
    }
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

} // namespace

ResolverSettings parseResolvConf(const std::string& text)
{
    ResolverSettings settings;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::vector<std::string> lineWords = words(line);
        // A keyword without a value is skipped, so a bare "search" does not clear an earlier list.
        if (!isKeywordLine(lineWords) || lineWords.size() < 2) {
            continue;
        }
        if (lineWords[0] == "nameserver") {
            if (settings.servers.size() < kMaxServers) {
                settings.servers.push_back(lineWords[1]);
            }
        } else if (lineWords[0] == "domain") {
            // Search lists replace one another while servers add up: "search a.example b.example"
            // followed by "domain c.example" leaves only c.example.
            settings.searchDomains = {lineWords[1]};
        } else {
            // Words past the limit are dropped: a line with 33 domains keeps the first 32.
            const size_t count = std::min(lineWords.size() - 1, kMaxSearchDomains);
            settings.searchDomains.assign(lineWords.begin() + 1, lineWords.begin() + 1 + count);
        }
    }
    return settings;
}

std::optional<std::string> renderResolvConf(const std::string& base, const ResolverSettings& settings)
{
    // Too many entries are refused here instead of being cut, so the caller learns that its
    // settings can't be stored in full.
    if (settings.servers.size() > kMaxServers || settings.searchDomains.size() > kMaxSearchDomains) {
        return std::nullopt;
    }
    std::string out;
    std::istringstream lines(base);
    std::string line;
    while (std::getline(lines, line)) {
        // Old keyword lines must go, or the previous servers would stay in force beside the new
        // ones.
        if (!isKeywordLine(words(line))) {
            out += line + "\n";
        }
    }
    // An empty list writes no line at all, so the base's search list is gone from the result.
    if (!settings.searchDomains.empty()) {
        out += "search";
        for (const std::string& domain : settings.searchDomains) {
            if (!isDomain(domain)) {
                return std::nullopt;
            }
            out += " " + domain;
        }
        out += "\n";
    }
    // Order is kept, since the resolver tries servers in file order. One bad address discards the
    // whole text, so no half-built file is returned.
    for (const std::string& server : settings.servers) {
        const std::optional<std::string> address = canonicalAddress(server);
        if (!address) {
            return std::nullopt;
        }
        out += "nameserver " + *address + "\n";
    }
    return out;
}

} // namespace platform
