// Interface names that may go into a system command. Linux itself allows almost any byte in a
// name; a name taken from outside (the share settings, the routing table) must not be able to
// pass for an option or a keyword of the command, so only the usual form is accepted.
#pragma once

#include <string>

namespace kvproxy {

// 1 to 15 characters (IFNAMSIZ - 1), a letter or digit first, then letters, digits, '_', '-',
// and '.'.
bool isSafeInterfaceName(const std::string& name);

} // namespace kvproxy
