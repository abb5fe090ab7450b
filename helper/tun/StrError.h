// Thread-safe text of an errno value.
#pragma once

#include <string>

namespace kvproxy {

// The system's text for the error number, or "UNKNOWN_SYSTEM_ERROR".
std::string strerror_str(int error);

} // namespace kvproxy
