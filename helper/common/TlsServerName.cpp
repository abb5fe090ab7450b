// The server-name rule (see the header).
#include "common/TlsServerName.h"

#include <algorithm>
#include <cctype>

#include "common/options/Utf8Text.h"

namespace kvproxy {

namespace {

bool isControl(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

} // namespace

const char* tlsServerNameFault(std::string_view name)
{
    if (name.find('\0') != std::string_view::npos) {
        return "holds a NUL byte";
    }
    if (std::any_of(name.begin(), name.end(), isControl)) {
        return "holds a control byte";
    }
    if (std::all_of(name.begin(), name.end(),
                    [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; })) {
        return "is blank";
    }
    return nullptr;
}

std::string tlsServerNameForLog(std::string_view name)
{
    std::string text(name);
    std::replace_if(text.begin(), text.end(), isControl, '?');
    return utf8Printable(text, 255);
}

} // namespace kvproxy
