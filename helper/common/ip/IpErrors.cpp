// Message builders for address parse failures and the strict unsigned number reader.
#include "common/ip/IpErrors.h"

#include <cstdint>
#include <limits>

#include "common/DecimalText.h"

namespace kvproxy {

namespace IP {

namespace {

// With title "route" and version word "v4" the text begins "error parsing route IPv4 address '".
// The title may be null, but the version word must not be; an empty one gives plain "IP address".
std::string addressPrefix(const std::string& text, const char* title, const char* versionWord)
{
    std::string out = "error parsing";
    if (title != nullptr) {
        out += ' ';
        out += title;
    }
    out += " IP";
    out += versionWord;
    out += " address '";
    out += text;
    out += '\'';
    return out;
}

} // namespace

std::string formatParseError(const std::string& text, const char* title, const char* versionWord,
                             const std::error_code& error)
{
    return addressPrefix(text, title, versionWord) + " : " + error.message();
}

std::string formatAddressError(const std::string& text, const char* title, const char* versionWord, const char* reason)
{
    std::string out = addressPrefix(text, title, versionWord);
    // Without a reason the message ends after the quoted address, with no dangling " : ".
    if (reason != nullptr) {
        out += " : ";
        out += reason;
    }
    return out;
}

} // namespace IP

uint32_t parseNumberThrow(const std::string& text, const char* title)
{
    // Refused rather than wrapped: "4294967306" must not become 10.
    const std::optional<uint64_t> value = parseUnsignedDecimal(text, std::numeric_limits<uint32_t>::max());
    if (!value) {
        // The exception is given the title, not the rejected text; AddrMaskPair adds the text when
        // it wraps the error.
        throw number_parse_exception(title);
    }
    // The cast loses nothing, because the reader was limited to the 32-bit maximum.
    return static_cast<uint32_t>(*value);
}

} // namespace kvproxy
