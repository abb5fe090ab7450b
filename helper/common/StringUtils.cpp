// Text helpers of the engine.
#include "common/StringUtils.h"

#include <cctype>

#include <nlohmann/json.hpp>

namespace kvproxy {

std::string toLower(std::string& text)
{
    for (char& c : text) {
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
    const size_t last = text.find_last_not_of(' ');
    text = text.substr(first, last - first + 1);
    return text;
}

std::vector<std::string> splitString(const std::string& text, const std::string& delimiter)
{
    std::vector<std::string> pieces;
    auto keep = [&pieces](std::string piece) {
        if (!trim(piece).empty()) {
            pieces.push_back(std::move(piece));
        }
    };
    if (delimiter.empty()) {
        keep(text);
        return pieces;
    }
    size_t start = 0;
    for (size_t found = text.find(delimiter); found != std::string::npos; found = text.find(delimiter, start)) {
        keep(text.substr(start, found - start));
        start = found + delimiter.size();
    }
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

int hexDigitValue(char c)
{
    const int value = hexDigit(c);
    return value < 0 ? 0 : value;
}

bool probeDivertDispatch(const std::string& json)
{
    // The parser skips a leading byte order mark and gives a discarded value for text that is not
    // JSON; it keeps its own stack, so deep nesting cannot exhaust the thread's.
    const nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
    if (!document.is_object()) {
        return false;
    }
    const auto divert = document.find("divert");
    if (divert == document.end() || !divert->is_object()) {
        return false;
    }
    const auto dispatcher = divert->find("dispatcher");
    return dispatcher != divert->end() && dispatcher->is_object();
}

} // namespace kvproxy
