// Exception types and message builders shared by the IPv4, IPv6 and family-neutral address code.
// Every parse failure of an address names the text, the optional title of the setting it came from
// and the system's reason, so a log line alone tells which setting was wrong.
#pragma once

#include <string>
#include <system_error>

#include "common/Exception.h"

namespace kvproxy {

KV_DEFINE_EXCEPTION(number_parse_exception);

namespace IP {

KV_DEFINE_EXCEPTION(ip_exception);

// "error parsing[ <title>] IP<versionWord> address '<text>' : <system message of error>".
// A null title adds nothing; versionWord is "", "v4" or "v6".
std::string formatParseError(const std::string& text, const char* title, const char* versionWord,
                             const std::error_code& error);

// "error parsing[ <title>] IP<versionWord> address '<text>'[ : <reason>]"; a null reason adds nothing.
std::string formatAddressError(const std::string& text, const char* title, const char* versionWord, const char* reason);

} // namespace IP

namespace IPv4 {
KV_DEFINE_EXCEPTION(ipv4_exception);
}

namespace IPv6 {
KV_DEFINE_EXCEPTION(ipv6_exception);
}

// Reads an unsigned decimal number made of digits only. An empty text, any other character or a
// value that does not fit in 32 bits throws number_parse_exception with `title` as its reason.
uint32_t parseNumberThrow(const std::string& text, const char* title);

} // namespace kvproxy
