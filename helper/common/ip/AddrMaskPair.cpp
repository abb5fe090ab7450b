// Parsing of address/netmask pairs.
#include "common/ip/AddrMaskPair.h"

namespace kvproxy::IP {

namespace {

bool allDigits(const std::string& text)
{
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    // The loop lets an empty text through, but without a digit there is no number to parse.
    return !text.empty();
}

} // namespace

void AddrMaskPair::StringPair::split(const std::string& text)
{
    m_data[0].clear();
    m_data[1].clear();
    m_size = 1;
    for (char c : text) {
        if (c == '/') {
            // Checked before the increment, so that m_size - 1 stays a valid index into the two
            // terms.
            if (m_size >= 2) {
                throw addr_pair_string_error();
            }
            ++m_size;
        } else {
            m_data[m_size - 1] += c;
        }
    }
}

AddrMaskPair AddrMaskPair::fromStringPair(const StringPair& pair, const char* title)
{
    if (pair.m_size != 1 && pair.m_size != 2) {
        throw addr_pair_mask_parse_error("only one or two address terms allowed");
    }
    AddrMaskPair out;
    out.m_addr = Addr::fromString(pair.m_data[0], title);
    if (pair.m_size == 2 && !pair.m_data[1].empty()) {
        const std::string& term = pair.m_data[1];
        // Digits alone are a prefix length: "24" on an IPv4 address gives 255.255.255.0. A written
        // mask contains dots or colons, so the two forms cannot be confused.
        if (allDigits(term)) {
            out.m_netmask = Addr::netmaskFromPrefixLen(out.m_addr.version(), parseNumberThrow(term, "prefix length"));
        } else {
            out.m_netmask = Addr::fromString(term);
            out.m_netmask.prefixLen(); // rejects a non-contiguous mask
        }
    } else {
        out.m_netmask = Addr::fullNetmask(out.m_addr.version());
    }
    Addr::verifyVersionConsistency(out.m_addr, out.m_netmask);
    return out;
}

void AddrMaskPair::throwParseError(const std::string& text, const char* title, const std::exception& e)
{
    throw addr_pair_mask_parse_error(std::string("AddrMaskPair parse error '") + (title ? title : "") + "': " + text +
                                     " : " + e.what());
}

AddrMaskPair AddrMaskPair::fromStrings(const std::string& address, const std::string& netmask, const char* title)
{
    StringPair pair;
    try {
        if (!netmask.empty()) {
            pair.m_data[0] = address;
            pair.m_data[1] = netmask;
            pair.m_size = 2;
        } else {
            pair.split(address);
        }
        return fromStringPair(pair, title);
    } catch (const std::exception& e) {
        // Built from the arguments, because split may have thrown with the pair half filled.
        // render always writes the '/', so a lone "abc" is shown as "abc/".
        StringPair shown;
        shown.m_data[0] = address;
        shown.m_data[1] = netmask;
        throwParseError(shown.render(), title, e);
    }
}

AddrMaskPair AddrMaskPair::fromString(const std::string& text, const char* title)
{
    try {
        StringPair pair;
        pair.split(text);
        return fromStringPair(pair, title);
    } catch (const std::exception& e) {
        throwParseError(text, title, e);
    }
}

} // namespace kvproxy::IP
