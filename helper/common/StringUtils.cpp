// Text helpers of the engine.
#include "common/StringUtils.h"

#include <cctype>

#include "common/JsonLookup.h"

namespace kvproxy {

std::string toLower(std::string& text)
{
    for (char& c : text) {
        // The cast to unsigned char matters: std::tolower is undefined for negative values other
        // than EOF.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string trim(std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return text;
    }
    // Cannot fail, since a non-space was found above. For "  a b " first is 2 and last is 4, so
    // three characters remain: "a b".
    const size_t last = text.find_last_not_of(' ');
    text = text.substr(first, last - first + 1);
    return text;
}

// With "," the text "a,, b," gives "a" and "b".
std::vector<std::string> splitString(std::string_view text, std::string_view delimiter)
{
    std::vector<std::string> pieces;
    auto keep = [&pieces](std::string_view view) {
        // Trimming works in place, so each piece is copied first.
        std::string piece(view);
        if (!trim(piece).empty()) {
            pieces.push_back(std::move(piece));
        }
    };
    // Handled apart because an empty delimiter is found at every position without moving start,
    // and the loop below would not end.
    if (delimiter.empty()) {
        keep(text);
        return pieces;
    }
    size_t start = 0;
    for (size_t found = text.find(delimiter); found != std::string::npos; found = text.find(delimiter, start)) {
        keep(text.substr(start, found - start));
        start = found + delimiter.size();
    }
    // The rest after the last delimiter. When the text ends with one, start equals the size, which
    // substr accepts and answers with an empty view.
    keep(text.substr(start));
    return pieces;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// An invalid character and '0' look the same here; hexDigit tells them apart.
int hexDigitValue(char c)
{
    const int value = hexDigit(c);
    return value < 0 ? 0 : value;
}

std::string toHexText(const unsigned char* data, size_t size)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    // Sized up front, two characters per byte: 0xAB at index 1 fills positions 2 and 3 with 'a'
    // and 'b'.
    std::string text(size * 2, '0');
    for (size_t i = 0; i < size; ++i) {
        text[2 * i] = kDigits[data[i] >> 4];
        text[2 * i + 1] = kDigits[data[i] & 0x0f];
    }
    return text;
}

bool probeDivertDispatch(const std::string& text)
{
    // A leading byte order mark is skipped; text that is not JSON has no members.
    rapidjson::Document document;
    parseConfigText(text, document);
    const JsonValue* divert = json::objectMember(document, "divert");
    return divert != nullptr && json::objectMember(*divert, "dispatcher") != nullptr;
}

} // namespace kvproxy
