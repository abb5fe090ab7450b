// Secret-free copies of configuration documents for the log.
#include "common/RedactSecrets.h"

#include <algorithm>
#include <cctype>

#include "common/JsonLookup.h"
#include "common/JsonValue.h"

namespace kvproxy {

namespace {

// Matches by substring after lower-casing: "LoginPassword" is caught through "password", and
// "tokenCount" is caught as well because it contains "token".
bool secretName(std::string_view name)
{
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* word : {"password", "passwd", "token", "secret", "credential", "vlessid"}) {
        if (lower.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Edits the parsed tree in place. A member with a secret name loses its whole value, whatever its
// kind, so an object or array under it is not entered. Other containers are walked down to their
// leaves.
void redact(rapidjson::Value& value, rapidjson::Document::AllocatorType& allocator)
{
    if (value.IsObject()) {
        for (auto& member : value.GetObject()) {
            if (secretName(std::string_view(member.name.GetString(), member.name.GetStringLength()))) {
                member.value.SetString("***", allocator);
            } else {
                redact(member.value, allocator);
            }
        }
    } else if (value.IsArray()) {
        for (auto& element : value.GetArray()) {
            redact(element, allocator);
        }
    }
}

} // namespace

std::string redactSecrets(std::string_view document)
{
    rapidjson::Document parsed;
    std::string_view text = document;
    static constexpr unsigned char kBom[] = {0xEF, 0xBB, 0xBF};
    // Compared as unsigned bytes because plain char may be signed, where 0xEF would read as -17
    // and not match.
    if (text.size() >= 3 && std::equal(kBom, kBom + 3, reinterpret_cast<const unsigned char*>(text.data()))) {
        text.remove_prefix(3);
    }
    // The walk below recurses: documents nested beyond what any configuration uses are refused.
    if (!nestingWithin(text)) {
        // Reports the size of the input as received: a byte order mark followed by 10 bytes counts
        // as 13.
        return "<unreadable document, " + std::to_string(document.size()) + " bytes>";
    }
    // The iterative parser keeps its own stack, so nesting does not consume call stack here.
    // Content after the first JSON value is a parse error.
    parsed.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    if (parsed.HasParseError()) {
        return "<unreadable document, " + std::to_string(document.size()) + " bytes>";
    }
    redact(parsed, parsed.GetAllocator());
    return json::writeCompact(parsed);
}

} // namespace kvproxy
