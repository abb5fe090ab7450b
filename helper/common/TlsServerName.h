// The one rule for a TLS server name from outside (the start document's name lists): the name is
// announced to the relay and its certificate is checked against it, so it must be a real name. A
// name read only up to a NUL, or an empty one, would leave the TLS library no host to check and
// switch the certificate's name check off.
#pragma once

#include <string>
#include <string_view>

namespace kvproxy {

// Why `name` (its full length, NULs included) is no usable server name: "holds a NUL byte",
// "holds a control byte" (below 0x20, or 0x7F) or "is blank" (empty or white space only). Nothing
// when it is usable.
const char* tlsServerNameFault(std::string_view name);

// `name` for a log line: control bytes (NUL included) as '?', cut after 255 characters (longer
// than any host name).
std::string tlsServerNameForLog(std::string_view name);

} // namespace kvproxy
