#include "http/TlsClientHello.h"

#include <algorithm>

namespace kvproxy {

namespace {

constexpr uint8_t kHandshake = 22;
constexpr uint8_t kClientHello = 1;
constexpr uint8_t kHostName = 0;
constexpr uint8_t kServerNameExtension = 0;
// A hostile extensions length must not make each flow reserve a large table up front.
constexpr size_t kExtensionsReserve = 64;

uint32_t value16(const TlsBytes& bytes)
{
    return bytes.size() < 2 ? 0 : static_cast<uint32_t>(bytes[0] << 8 | bytes[1]);
}

} // namespace

// The states past the table's last one (24): 25 reads the rest of a server_name extension after
// its first entry (a list that goes on, or a name type other than host_name), keeping it as the
// extension's data, and returns to the next extension at its end.
constexpr uint32_t kRestOfServerName = 25;

RequestParser::ParseResult TLSClientHelloParse::parse(Request& request, std::string_view bytes, uint64_t& consumed)
{
    TLSClientHelloRequest& hello = dynamic_cast<TLSClientHelloRequest&>(request);
    while (true) {
        ++consumed;
        if (consumed > bytes.size()) {
            return Incomplete;
        }
        const uint8_t c = static_cast<uint8_t>(bytes[consumed - 1]);
        bool header = false;
        if (recordFraming(c, header) == Step::kError) {
            return Error;
        }
        if (header) {
            continue;
        }
        switch (step(hello, c)) {
        case Step::kNext:
            break;
        case Step::kComplete:
            return Complete;
        case Step::kError:
            return Error;
        }
        if (!m_framed && m_state == 4) { // the first record's header is complete
            m_framed = true;
            m_recordRemaining = value16(hello.m_length);
        }
    }
}

TLSClientHelloParse::Step TLSClientHelloParse::recordFraming(uint8_t c, bool& header)
{
    if (!m_framed) {
        return Step::kNext;
    }
    if (m_recordRemaining > 0) {
        --m_recordRemaining;
        return Step::kNext;
    }
    header = true;
    m_nextHeader[m_nextHeaderRead++] = c;
    if ((m_nextHeaderRead == 1 && c != kHandshake) || (m_nextHeaderRead == 2 && c != 3)) {
        return Step::kError;
    }
    if (m_nextHeaderRead == 5) {
        m_nextHeaderRead = 0;
        m_recordRemaining = static_cast<uint32_t>(m_nextHeader[3] << 8 | m_nextHeader[4]);
        if (m_recordRemaining == 0) {
            return Step::kError; // no handshake record is empty
        }
    }
    return Step::kNext;
}

RequestParser::ParseResult TLSClientHelloParse::parseWithState(Request& request, std::string_view bytes,
                                                               uint64_t& consumed, bool parseContent)
{
    request.m_parseContent = parseContent;
    return parse(request, bytes, consumed);
}

TLSClientHelloParse::Step TLSClientHelloParse::step(TLSClientHelloRequest& r, uint8_t c)
{
    auto next = [this](uint32_t state) {
        m_state = state;
        return Step::kNext;
    };
    // Filling a field of `size` bytes: the next state once it holds them, else this one.
    auto fill = [&](TlsBytes& field, size_t size, uint32_t done) {
        if (field.empty()) {
            field.reserve(size);
        }
        field.push_back(c);
        return next(field.size() >= size ? done : m_state);
    };
    if (m_state >= 15) {
        --m_extensionsRemaining;
    }
    if (m_state >= 19) {
        --m_serverNameRemaining;
    }
    switch (m_state) {
    case 0: // record content type
        if (c != kHandshake) {
            return Step::kError;
        }
        r.m_contentType = c;
        return next(1);
    case 1: // record version, major
        if (c != 3) {
            return Step::kError;
        }
        r.m_version.reserve(2);
        r.m_version.push_back(c);
        return next(2);
    case 2: // record version, minor
        if (c > 3) {
            return Step::kError;
        }
        r.m_version.push_back(c);
        return next(3);
    case 3:
        return fill(r.m_length, 2, 4);
    case 4: // handshake type
        if (c != kClientHello) {
            return Step::kError;
        }
        r.m_handshakeType = c;
        return next(5);
    case 5:
        return fill(r.m_handshakeLength, 3, 6);
    case 6:
        return fill(r.m_clientVersion, 2, 7);
    case 7:
        return fill(r.m_random, 32, 8);
    case 8:
        r.m_sessionIdLength = c;
        return next(c == 0 ? 10 : 9);
    case 9:
        return fill(r.m_sessionId, r.m_sessionIdLength, 10);
    case 10:
        fill(r.m_cipherSuitesLength, 2, 10);
        if (r.m_cipherSuitesLength.size() == 2) {
            return next(value16(r.m_cipherSuitesLength) == 0 ? 12 : 11);
        }
        return Step::kNext;
    case 11:
        return fill(r.m_cipherSuites, value16(r.m_cipherSuitesLength), 12);
    case 12:
        r.m_compressionMethodsLength = c;
        return next(c == 0 ? 14 : 13);
    case 13:
        return fill(r.m_compressionMethods, r.m_compressionMethodsLength, 14);
    case 14:
        fill(r.m_extensionsLength, 2, 15);
        if (r.m_extensionsLength.size() == 2) {
            m_extensionsRemaining = value16(r.m_extensionsLength);
            r.m_extensions.reserve(std::min<size_t>(m_extensionsRemaining / 4, kExtensionsReserve));
            if (m_extensionsRemaining == 0) {
                return Step::kComplete;
            }
        }
        return Step::kNext;
    case 15: // first byte of an extension's type
        r.m_extensions.emplace_back();
        r.m_extensions.back().type.reserve(2);
        r.m_extensions.back().type.push_back(c);
        return next(16);
    case 16:
        r.m_extensions.back().type.push_back(c);
        return next(17);
    case 17: { // extension length
        TLSExtension& extension = r.m_extensions.back();
        fill(extension.length, 2, 17);
        if (m_extensionsRemaining == 0) {
            return Step::kComplete;
        }
        return extension.length.size() == 2 ? endOfExtensionHeader(r, extension) : Step::kNext;
    }
    case 18: { // extension data
        TLSExtension& extension = r.m_extensions.back();
        extension.data.push_back(c);
        if (m_extensionsRemaining == 0) {
            return Step::kComplete;
        }
        return next(extension.data.size() >= value16(extension.length) ? 15 : 18);
    }
    case 19: { // first byte of an entry's list length
        r.m_serverNames.emplace_back();
        r.m_serverNames.back().listLength.reserve(2);
        r.m_serverNames.back().listLength.push_back(c);
        r.m_extensions.back().data.push_back(c);
        return next(20);
    }
    case 20:
        r.m_extensions.back().data.push_back(c);
        r.m_serverNames.back().listLength.push_back(c);
        return next(21);
    case 21: // name type
        r.m_extensions.back().data.push_back(c);
        if (m_serverNameRemaining == 0) {
            return Step::kComplete;
        }
        return next(c == kHostName ? 23 : 22);
    case 22: { // a name of another type
        if (m_serverNameRemaining == 0 || m_extensionsRemaining == 0) {
            return Step::kComplete;
        }
        TLSServerNameEntry& entry = r.m_serverNames.back();
        entry.otherName.push_back(c);
        // The list's length counts the name type as well.
        return next(entry.otherName.size() + 1 >= value16(entry.listLength) ? kRestOfServerName : 22);
    }
    case 23: { // host name length
        TLSServerNameEntry& entry = r.m_serverNames.back();
        entry.nameLength.push_back(c);
        r.m_extensions.back().data.push_back(c);
        if (entry.nameLength.size() < 2) {
            return next(23);
        }
        if (value16(entry.nameLength) != 0) {
            if (m_nameRead) {
                // A second host name (a repeated server_name extension): the first one stands.
                return next(kRestOfServerName);
            }
            r.m_serverName.reserve(value16(entry.nameLength));
            return next(24);
        }
        return m_serverNameRemaining == 0 ? Step::kComplete : next(kRestOfServerName);
    }
    case 24: // host name
        r.m_serverName += static_cast<char>(c);
        if (m_extensionsRemaining == 0) {
            return Step::kComplete;
        }
        if (r.m_serverName.size() < value16(r.m_serverNames.back().nameLength)) {
            return next(24);
        }
        m_nameRead = true;
        return next(m_serverNameRemaining == 0 ? 15 : kRestOfServerName);
    case kRestOfServerName:
        r.m_extensions.back().data.push_back(c);
        if (m_extensionsRemaining == 0) {
            return Step::kComplete;
        }
        return next(m_serverNameRemaining == 0 ? 15 : kRestOfServerName);
    default:
        return Step::kError;
    }
}

TLSClientHelloParse::Step TLSClientHelloParse::endOfExtensionHeader(TLSClientHelloRequest& request,
                                                                    TLSExtension& extension)
{
    const uint32_t length = value16(extension.length);
    extension.data.reserve(length);
    if (value16(extension.type) == kServerNameExtension) {
        m_serverNameRemaining = static_cast<uint16_t>(length);
        request.m_serverNameExtensionLength = static_cast<uint16_t>(length);
        m_state = length == 0 ? 15 : 19;
        return Step::kNext;
    }
    m_state = length == 0 ? 15 : 18;
    return Step::kNext;
}

} // namespace kvproxy
