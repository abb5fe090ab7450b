// The HTTP-filter service's side of a hand-back for the manager's tests: the 52-byte header it
// opens each connection with, written here apart from the engine's reader.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace kvtest {

// The action text zero-padded to 32 bytes, the flow's address, 14 unread bytes, the engine's
// local port.
inline std::string serviceHeader(const std::string& action, const std::string& address, uint16_t port)
{
    std::string header(52, '\0');
    header.replace(0, action.size(), action);
    in_addr parsed{};
    inet_pton(AF_INET, address.c_str(), &parsed);
    std::memcpy(header.data() + 32, &parsed, 4);
    header[50] = static_cast<char>(port >> 8);
    header[51] = static_cast<char>(port & 0xFF);
    return header;
}

} // namespace kvtest
