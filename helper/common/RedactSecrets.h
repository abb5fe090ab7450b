// Configuration documents carry the user's login password and token; they are logged (and the
// log goes to the app) only through this, with every secret value replaced.
#pragma once

#include <string>
#include <string_view>

namespace kvproxy {

// The document as compact JSON with the value of every member whose name contains "password",
// "passwd", "token", "secret" or "credential" (any letter case) replaced by "***". Text that is
// not one JSON document is not echoed at all: "<unreadable document, N bytes>".
std::string redactSecrets(std::string_view document);

} // namespace kvproxy
