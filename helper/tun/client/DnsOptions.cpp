// Parser of the "dns" directive ("dns search-domains ...", "dns server N key values...").
#include "tun/client/DnsOptions.h"

#include <algorithm>

#include "common/DecimalText.h"
#include "common/ip/IpAddr.h"
#include "common/options/HostPort.h"

namespace kvproxy {

namespace {

// Turns the "dns" options into search domains and a map of servers by priority. DnsOptions::parse
// walks the options in list order and gives each server line to parseServer, which looks up the
// entry for its priority, so several lines with one priority fill one server. The helpers check
// each value and throw option_error, with serverRef naming the server at fault. Whether each
// server has an address is checked after the last line, so the lines of a server may come in any
// order.
std::string serverRef(int priority)
{
    return "dns server " + std::to_string(priority);
}

// A server holds one address per family. A second address of the same family replaces the first
// together with its port, and the port is 0 when the word names none.
void parseAddressValue(DnsServer& server, int priority, const std::string& word)
{
    std::string host = word;
    unsigned port = 0;
    // A bare IPv6 address has at least two colons, so exactly one colon means host and port. "::1"
    // stays whole, "[::1]:53" is split because of its bracket, and an IPv4 address followed by
    // ":53" is split because of its single colon.
    const bool withPort = (!word.empty() && word.front() == '[') || std::count(word.begin(), word.end(), ':') == 1;
    if (withPort) {
        std::string portText;
        if (!HostPort::split(word, host, portText, port)) {
            throw option_error(serverRef(priority) + " invalid address: " + word);
        }
    }
    const IP::Addr addr = IP::Addr::fromString(host);
    if (addr.isIPv6()) {
        server.m_address6 = addr.ipv6Value();
        server.m_port6 = port;
    } else {
        server.m_address4 = addr.ipv4Value();
        server.m_port4 = port;
    }
}

void addDomains(DnsServer& server, int priority, const Option& option, DnsServer::DomainType type)
{
    // The first domain line fixes the type for this server. Later lines of the same type add to
    // the list, and a line of the other type throws before anything is changed.
    if (server.m_domainType != DnsServer::DOMAINS_NONE && server.m_domainType != type) {
        throw option_error(serverRef(priority) + (type == DnsServer::RESOLVE_DOMAINS
                                                      ? " cannot use resolve-domains and exclude-domains together"
                                                      : " cannot use exclude-domains and resolve-domains together"));
    }
    server.m_domainType = type;
    // Words 0 to 3 are "dns", "server", the priority and the key, so the values start at 4.
    for (size_t i = 4; i < option.size(); ++i) {
        server.m_domains.push_back(option.get(i));
    }
}

// The match is exact and case-sensitive: "DoH" is found, "doh" throws. Callers build the error
// text before the lookup, so it is made even when the word is found.
template <typename Value, size_t N>
Value lookupWord(const std::pair<const char*, Value> (&table)[N], const std::string& word, const std::string& error)
{
    for (const auto& [text, value] : table) {
        if (word == text) {
            return value;
        }
    }
    throw option_error(error);
}

void parseServer(DnsOptions& dns, const Option& option)
{
    const int priority = DnsServer::parsePriority(option.get(2));
    // Creates the entry when the priority is new, even if the key below turns out to be invalid.
    // That leaves nothing behind, because the throw also discards the local result in parse.
    DnsServer& server = dns.serverFor(priority);
    const std::string& key = option.get(3);
    // Unsigned, so it would wrap for fewer than four words. parse calls this only with five or
    // more: "dns server 1 dnssec yes" gives 1.
    const size_t values = option.size() - 4;
    if (key == "address" && (values == 1 || values == 2)) {
        for (size_t i = 4; i < option.size(); ++i) {
            parseAddressValue(server, priority, option.get(i));
        }
    } else if (key == "resolve-domains") {
        addDomains(server, priority, option, DnsServer::RESOLVE_DOMAINS);
    } else if (key == "exclude-domains") {
        addDomains(server, priority, option, DnsServer::EXCLUDE_DOMAINS);
    } else if (key == "dnssec" && values == 1) {
        static const std::pair<const char*, DnsServer::Dnssec> kTable[] = {
            {"no", DnsServer::DNSSEC_NO}, {"yes", DnsServer::DNSSEC_YES}, {"optional", DnsServer::DNSSEC_OPTIONAL}};
        server.m_dnssec =
            lookupWord(kTable, option.get(4), serverRef(priority) + " dnssec setting '" + option.get(4) + "' invalid");
    } else if (key == "transport" && values == 1) {
        static const std::pair<const char*, DnsServer::Transport> kTable[] = {{"plain", DnsServer::TRANSPORT_PLAIN},
                                                                              {"DoH", DnsServer::TRANSPORT_HTTPS},
                                                                              {"DoT", DnsServer::TRANSPORT_TLS}};
        server.m_transport =
            lookupWord(kTable, option.get(4), serverRef(priority) + " transport '" + option.get(4) + "' invalid");
    } else if (key == "sni" && values == 1) {
        server.m_sni = option.get(4);
    } else {
        // A known key with the wrong number of values also ends here, for example "address" with
        // three values or "sni" with two.
        throw option_error(serverRef(priority) + " option '" + key + "' unknown or too many parameters");
    }
}

} // namespace

int DnsServer::parsePriority(const std::string& word)
{
    const std::string error = "dns server priority '" + word + "' invalid";
    // At most four characters: "-128".
    const std::optional<int64_t> value = word.size() <= 4 ? parseSignedDecimal(word, -128, 127) : std::nullopt;
    // Tests whether there is a value, not whether it is nonzero: priority 0 is valid.
    if (!value) {
        throw option_error(error);
    }
    return static_cast<int>(*value);
}

DnsOptions DnsOptions::parse(const OptionList& options)
{
    DnsOptions dns;
    // Without any "dns" option the result stays empty, which is not an error.
    if (const OptionList::IndexList* positions = options.getIndexPtr("dns")) {
        for (unsigned position : *positions) {
            const Option& option = options[position];
            const bool searchDomains = option.size() >= 3 && option.get(1) == "search-domains";
            // The minimum sizes demand at least one value: "dns server 1 sni" has four words and
            // is refused below, as is "dns search-domains" alone.
            const bool server = option.size() >= 5 && option.get(1) == "server";
            if (searchDomains) {
                for (size_t i = 2; i < option.size(); ++i) {
                    dns.m_searchDomains.push_back(option.get(i));
                }
            } else if (server) {
                parseServer(dns, option);
            } else {
                throw option_error("dns option unknown or invalid number of parameters " + option.render());
            }
        }
    }
    for (const auto& [priority, server] : dns.m_servers) {
        // Zero stands for no address, so a server given only the IPv4 or IPv6 address that is all
        // zero is refused too. The map is in ascending order, so the lowest such priority is the
        // one named.
        if (server.m_address4 == 0 && server.m_address6.isZero()) {
            throw option_error(serverRef(priority) + " does not have an address assigned");
        }
    }
    return dns;
}

} // namespace kvproxy
