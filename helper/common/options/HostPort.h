// Host and port checks for proxy and DNS server settings ("1.2.3.4:53", "[::1]:53").
#pragma once

#include <string>

#include "common/Exception.h"

namespace kvproxy::HostPort {

KV_DEFINE_EXCEPTION(host_port_error);

// 1 to 5 decimal digits with a value from 1 to 65535, stored in *port when given; otherwise
// throws host_port_error "bad <title> port number: <text>".
void validatePort(const std::string& portText, const std::string& title, unsigned* port = nullptr);

// Splits at the last ':' not inside brackets. True when the host (brackets removed; letters,
// digits, ':', '-', '.') and the port are both valid.
bool split(const std::string& text, std::string& host, std::string& portText, unsigned& port);

} // namespace kvproxy::HostPort
