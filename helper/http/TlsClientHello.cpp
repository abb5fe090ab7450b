#include "http/TlsClientHello.h"

#include <algorithm>
#include <cstdint>

namespace kvproxy {

namespace {

constexpr uint8_t kHandshake = 22;
constexpr uint8_t kClientHello = 1;
constexpr size_t kMaxRecord = 16384 + 2048; // RFC 8446 5.2 bound for any record
constexpr size_t kMaxHello = 64 * 1024;

// A cursor over bytes that refuses to read beyond them.
class Reader {
public:
    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}
    bool u8(uint32_t& out) { return take(1, out); }
    bool u16(uint32_t& out) { return take(2, out); }
    bool u24(uint32_t& out) { return take(3, out); }
    bool skip(size_t n)
    {
        if (n > m_bytes.size()) {
            return false;
        }
        m_bytes.remove_prefix(n);
        return true;
    }
    bool bytes(size_t n, std::string_view& out)
    {
        if (n > m_bytes.size()) {
            return false;
        }
        out = m_bytes.substr(0, n);
        m_bytes.remove_prefix(n);
        return true;
    }

private:
    bool take(size_t n, uint32_t& out)
    {
        if (n > m_bytes.size()) {
            return false;
        }
        out = 0;
        for (size_t i = 0; i < n; ++i) {
            out = out << 8 | static_cast<uint8_t>(m_bytes[i]);
        }
        m_bytes.remove_prefix(n);
        return true;
    }
    std::string_view m_bytes;
};

TlsHelloParse notHello()
{
    TlsHelloParse result;
    result.status = ParseStatus::kNotRequest;
    return result;
}

// The server name from the body of a complete ClientHello message.
TlsHelloParse readHello(std::string_view body)
{
    Reader r(body);
    uint32_t length = 0;
    if (!r.skip(2 + 32) || !r.u8(length) || !r.skip(length) || !r.u16(length) || !r.skip(length) || !r.u8(length) ||
        !r.skip(length)) {
        return notHello();
    }
    TlsHelloParse result;
    result.status = ParseStatus::kComplete;
    uint32_t extensionsLength = 0;
    std::string_view extensions;
    if (!r.u16(extensionsLength) || !r.bytes(extensionsLength, extensions)) {
        return result; // no extensions: no name
    }
    Reader e(extensions);
    uint32_t type = 0;
    uint32_t size = 0;
    std::string_view data;
    while (e.u16(type) && e.u16(size) && e.bytes(size, data)) {
        if (type != 0) {
            continue;
        }
        Reader names(data);
        uint32_t listLength = 0;
        std::string_view list;
        if (!names.u16(listLength) || !names.bytes(listLength, list)) {
            return notHello();
        }
        Reader entries(list);
        uint32_t nameType = 0;
        uint32_t nameLength = 0;
        std::string_view name;
        while (entries.u8(nameType) && entries.u16(nameLength) && entries.bytes(nameLength, name)) {
            if (nameType == 0) {
                // A host name is printable ASCII: a name with a control byte or a blank names no host.
                const bool printable = std::all_of(name.begin(), name.end(), [](char c) {
                    return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F;
                });
                if (printable) {
                    result.serverName = std::string(name);
                }
                return result;
            }
        }
        return result;
    }
    return result;
}

} // namespace

TlsHelloParse parseClientHello(std::string_view bytes)
{
    // Gather the handshake bytes of the records present; the hello may span records.
    std::string handshake;
    Reader records(bytes);
    while (true) {
        uint32_t type = 0;
        uint32_t major = 0;
        uint32_t minor = 0;
        uint32_t length = 0;
        if (!records.u8(type)) {
            break;
        }
        if (type != kHandshake) {
            return notHello();
        }
        if (!records.u8(major)) {
            break;
        }
        if (major != 3) {
            return notHello();
        }
        std::string_view fragment;
        if (!records.u8(minor) || !records.u16(length)) {
            break;
        }
        if (length == 0 || length > kMaxRecord) {
            return notHello();
        }
        if (!records.bytes(length, fragment)) {
            break; // the record is not all here yet
        }
        handshake.append(fragment);
        Reader message(handshake);
        uint32_t messageType = 0;
        uint32_t messageLength = 0;
        if (message.u8(messageType) && messageType != kClientHello) {
            return notHello();
        }
        if (message.u24(messageLength)) {
            if (messageLength > kMaxHello) {
                return notHello();
            }
            std::string_view body;
            if (message.bytes(messageLength, body)) {
                return readHello(body);
            }
        }
    }
    if (handshake.size() >= 1 && static_cast<uint8_t>(handshake[0]) != kClientHello) {
        return notHello();
    }
    TlsHelloParse result;
    result.status = bytes.size() > kMaxHello + 5 * 8 ? ParseStatus::kNotRequest : ParseStatus::kIncomplete;
    return result;
}

} // namespace kvproxy
