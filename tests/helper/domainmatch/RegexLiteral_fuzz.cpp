// Fuzz target for the required-literal reader of regular expressions. The input is a pattern, a
// newline and a text; when RE2 accepts the pattern and finds it in the text, the literal must be
// in the text too, or the regular-expression group would never ask that pattern.
#include "domainmatch/RegexLiteral.h"
#include "domainmatch/RegexMatcher.h"

#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const size_t newline = bytes.find('\n');
    const std::string_view pattern = bytes.substr(0, newline);
    const std::string_view text = newline == std::string_view::npos ? std::string_view() : bytes.substr(newline + 1);
    const std::string literal = Router::RequiredLiteral(pattern);
    if (pattern.size() > 512) {
        return 0; // RE2 compile time, not the reader, would dominate
    }
    const RE2 re(re2::StringPiece(pattern.data(), pattern.size()), Router::RegexMatcher::Options());
    if (re.ok() && RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re) &&
        text.find(literal) == std::string_view::npos) {
        std::abort();
    }
    return 0;
}
