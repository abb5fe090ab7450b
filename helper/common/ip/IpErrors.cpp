// Message builders for address parse failures and the strict unsigned number reader.
#include "common/ip/IpErrors.h"

#include <cstdint>
#include <limits>

namespace kvproxy {

namespace IP {

namespace {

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
    if (reason != nullptr) {
        out += " : ";
        out += reason;
    }
    return out;
}

} // namespace IP

uint32_t parseNumberThrow(const std::string& text, const char* title)
{
    if (text.empty()) {
        throw number_parse_exception(title);
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            throw number_parse_exception(title);
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Refuse instead of wrapping: "4294967306" must not become 10.
        if (value > std::numeric_limits<uint32_t>::max()) {
            throw number_parse_exception(title);
        }
    }
    return static_cast<uint32_t>(value);
}

} // namespace kvproxy
