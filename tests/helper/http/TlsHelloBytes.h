// A TLS ClientHello record naming a server, built byte by byte for tests and fuzz seeds.
#pragma once

#include <cstdint>
#include <string>

namespace kvtest {

inline void put16(std::string& out, size_t value)
{
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

// One handshake record; with `recordSplit` > 0 the hello is cut into two records after that many
// bytes of the handshake message.
inline std::string clientHello(const std::string& serverName, size_t recordSplit = 0)
{
    std::string sni;
    put16(sni, serverName.size() + 3);
    sni += '\0';
    put16(sni, serverName.size());
    sni += serverName;
    std::string extensions;
    put16(extensions, 0x000a); // supported_groups first, so the name is not the first extension
    put16(extensions, 4);
    put16(extensions, 2);
    put16(extensions, 0x001d);
    put16(extensions, 0); // server_name
    put16(extensions, sni.size());
    extensions += sni;
    std::string body;
    put16(body, 0x0303);
    body += std::string(32, '\x11');
    body += '\x20';
    body += std::string(32, '\x22');
    put16(body, 2);
    put16(body, 0x1301);
    body += '\x01';
    body += '\0';
    put16(body, extensions.size());
    body += extensions;
    std::string message;
    message += '\x01';
    message += static_cast<char>((body.size() >> 16) & 0xFF);
    put16(message, body.size() & 0xFFFF);
    message += body;
    auto record = [](const std::string& fragment) {
        std::string out = "\x16\x03\x01";
        put16(out, fragment.size());
        return out + fragment;
    };
    if (recordSplit == 0 || recordSplit >= message.size()) {
        return record(message);
    }
    return record(message.substr(0, recordSplit)) + record(message.substr(recordSplit));
}

} // namespace kvtest
