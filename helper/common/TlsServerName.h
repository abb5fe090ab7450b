// The one rule for a TLS server name from outside (the start document's name lists) and the one
// place that hands a name to the TLS library's certificate check. The name is announced to the
// relay and its certificate is checked against it, so it must name exactly one host: a host name
// (labels of letters, digits and hyphens, 1 to 63 bytes each, no empty label, no leading dot, at
// most 253 bytes in all) or an address literal the TLS library takes. Anything else could leave
// the library no host to check, or widen the check: a name read only up to a NUL, or an empty one,
// switches it off, and a name led by a dot matches every host below it.
#pragma once

#include <string>
#include <string_view>

struct X509_VERIFY_PARAM_st;

namespace kvproxy {

// Why `name` (its full length, NULs included) is no usable server name: "holds a NUL byte",
// "holds a control byte" (below 0x20, or 0x7F), "is blank" (empty or white space only), "starts
// with a dot", "is longer than 253 bytes", "holds a byte no host name has", "has an empty label",
// "has a label longer than 63 bytes", "is an address the TLS library does not take", "was not
// taken by the TLS library" or "could not be checked" (no memory for the check). Nothing when it
// is usable. Decided as expectTlsPeerName decides.
const char* tlsServerNameFault(std::string_view name);

// Makes `param` check the peer certificate against `name`: an address literal against the
// certificate's IP addresses, a host name against its DNS names (no partial wildcards). Nothing
// when the library took the name; the reason (as tlsServerNameFault gives it) when the name breaks
// the rule or the library refused it, and the check must then not run.
const char* expectTlsPeerName(X509_VERIFY_PARAM_st* param, std::string_view name);

// `name` for a log line: control bytes (NUL included) as '?', cut after 255 characters (longer
// than any host name).
std::string tlsServerNameForLog(std::string_view name);

} // namespace kvproxy
