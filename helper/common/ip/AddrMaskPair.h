// An address with its netmask, parsed from "a.b.c.d/len", "a.b.c.d/mask", a lone address (host
// netmask) or two separate texts. Every failure becomes addr_pair_mask_parse_error naming the text.
#pragma once

#include <exception>
#include <string>

#include "common/ip/IpAddr.h"

namespace kvproxy::IP {

class AddrMaskPair {
public:
    KV_DEFINE_EXCEPTION(addr_pair_mask_parse_error);

    // The raw terms of a pair: up to two texts.
    class StringPair {
    public:
        class addr_pair_string_error : public std::exception {
        public:
            const char* what() const noexcept override { return "addr_pair_string_error"; }
        };

        // Cuts at every '/'; a third term throws addr_pair_string_error.
        void split(const std::string& text);
        std::string render() const { return m_data[0] + "/" + m_data[1]; }

        std::string m_data[2];
        unsigned m_size = 0;
    };

    static AddrMaskPair fromStrings(const std::string& address, const std::string& netmask, const char* title);
    static AddrMaskPair fromString(const std::string& text, const char* title);

    Addr m_addr;
    Addr m_netmask;

private:
    static AddrMaskPair fromStringPair(const StringPair& pair, const char* title);
    [[noreturn]] static void throwParseError(const std::string& text, const char* title, const std::exception& e);
};

} // namespace kvproxy::IP
