// Reading a TLS ClientHello (the record and handshake layouts of RFC 5246) from the bytes a client
// sends first, with its server name (the host_name entry of the server_name extension, RFC 6066
// section 3). A state machine fed only the new bytes of each read, one byte per step (see
// http/Request.h). Only the record header and the handshake type can refuse the bytes; past them
// every byte is data, and the parse ends with the extensions block. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/Request.h"

namespace kvproxy {

using TlsBytes = std::vector<uint8_t>;

struct TLSExtension {
    TlsBytes type;   // 2 bytes, big-endian
    TlsBytes length; // 2 bytes, big-endian
    // The extension data; for server_name only the entry headers (list length, name type, name
    // length): the host name's bytes go to the request's m_serverName alone.
    TlsBytes data;
    bool operator==(const TLSExtension&) const = default;
};

struct TLSServerNameEntry {
    TlsBytes listLength;  // the two bytes before the name type: the server name list's length
    uint8_t nameType = 0; // stays 0: the type is judged as it is read
    TlsBytes nameLength;  // 2 bytes, big-endian
    std::string hostName; // stays empty: the host name goes to the request's m_serverName
    TlsBytes otherName;   // the bytes after a name type other than host_name
    bool operator==(const TLSServerNameEntry&) const = default;
};

// Multi-byte fields are kept as the bytes on the wire (big-endian), not as numbers.
class TLSClientHelloRequest final : public Request {
public:
    // A ClientHello has no text form: empty.
    std::string toString() const override { return std::string(); }

    uint8_t m_contentType = 0; // 22 (handshake) once read
    TlsBytes m_version;        // record version: major, minor
    TlsBytes m_length;         // record length as received
    uint8_t m_handshakeType = 0;
    TlsBytes m_handshakeLength; // 3 bytes as received
    TlsBytes m_clientVersion;
    TlsBytes m_random; // 32 bytes
    uint8_t m_sessionIdLength = 0;
    TlsBytes m_sessionId;
    TlsBytes m_cipherSuitesLength;
    TlsBytes m_cipherSuites;
    uint8_t m_compressionMethodsLength = 0;
    TlsBytes m_compressionMethods;
    TlsBytes m_extensionsLength;
    std::vector<TLSExtension> m_extensions;
    uint16_t m_serverNameExtensionLength = 0; // a number
    std::vector<TLSServerNameEntry> m_serverNames;
    // The host name; while the parse is incomplete, the part of it read so far.
    std::string m_serverName;
};

class TLSClientHelloParse final : public RequestParser {
public:
    // RequestParser
    ParseResult parse(Request& request, std::string_view bytes, uint64_t& consumed) override;
    // The flag is stored in the request and has no effect on the parse.
    ParseResult parseWithState(Request& request, std::string_view bytes, uint64_t& consumed,
                               bool parseContent) override;

    uint32_t m_state = 0;
    uint64_t m_extensionsRemaining = 0; // bytes of the extensions block not yet read; wraps below 0
    uint16_t m_serverNameRemaining = 0; // bytes of the server_name extension not yet read; wraps
    bool m_framed = false;              // the first record's header is read
    uint32_t m_recordRemaining = 0;     // bytes of the current record not yet read
    uint8_t m_nextHeaderRead = 0;       // bytes of a following record's header read so far
    uint8_t m_nextHeader[5] = {};

private:
    enum class Step { kNext, kComplete, kError };
    // A hello longer than its first record goes on in the next handshake record: that record's
    // header is read here and left out of the hello's bytes.
    Step recordFraming(uint8_t c, bool& header);
    Step step(TLSClientHelloRequest& request, uint8_t c);
    Step endOfExtensionHeader(TLSClientHelloRequest& request, TLSExtension& extension);

    bool m_nameRead = false; // a whole host name is in m_serverName
};

} // namespace kvproxy
