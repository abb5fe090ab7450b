// Matcher construction from domain entries, and the type table shared by its owners.
#include "domainmatch/MatcherFactory.h"

#include "common/options/Utf8Text.h"
#include "domainmatch/DomainMatcher.h"
#include "domainmatch/FullMatcher.h"
#include "domainmatch/RegexMatcher.h"
#include "domainmatch/SubstrMatcher.h"

#include <utility>

namespace Router {

// Turns a domain entry, given as a numeric type and a pattern text, into a matcher. NewMatcher
// maps the type through the table from MakeTypeTable and builds the class for that kind; a null
// result means the entry gives no matcher. Regular expressions that are refused are also tallied
// in RefusedPatterns.
TypeTable MakeTypeTable()
{
    // Keys are routercommon::Domain::Type values: Plain 0, Regex 1, RootDomain 2, Full 3.
    return TypeTable{
        {0, MatcherType::Substr},
        {1, MatcherType::Regex},
        {2, MatcherType::Domain},
        {3, MatcherType::Full},
    };
}

// An empty result means refused: "Example.COM" gives "example.com", while "my_host" gives nothing
// because of the underscore. An empty pattern comes out empty too, so one test covers both.
std::string NormalizeDomainPattern(std::string_view pattern)
{
    bool hasCapitals = false;
    for (const char c : pattern) {
        if (c >= 'A' && c <= 'Z') {
            hasCapitals = true;
        } else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) {
            // Bytes 0x80 and up land here too: only the ASCII (punycode) form of a name passes.
            return {};
        }
    }
    std::string out(pattern);
    if (hasCapitals) {
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
    }
    return out;
}

void RefusedPatterns::Add(const std::string& pattern, const std::string& reason)
{
    // Just the first refusal's texts are kept, so memory does not grow with the number of refused
    // patterns; the count still covers them all.
    if (m_count++ == 0) {
        m_first = pattern;
        m_firstReason = reason;
    }
}

std::string RefusedPatterns::Summary() const
{
    if (m_count == 0) {
        return {};
    }
    // Bounded and printable: the pattern may be kilobytes of hostile text.
    return std::to_string(m_count) + " regular expression(s) refused, first \"" + kvproxy::utf8Printable(m_first, 80) +
           "\": " + kvproxy::utf8Printable(m_firstReason, 120);
}

MatcherPtr NewMatcher(const TypeTable& table, int32_t domainType, const std::string& pattern, RefusedPatterns* refused)
{
    const auto it = table.find(domainType);
    // Neither an unknown type nor a domain pattern that cannot be normalised is counted in
    // refused.
    if (it == table.end()) {
        return nullptr;
    }
    switch (it->second) {
    case MatcherType::Full:
        return std::make_shared<FullMatcher>(pattern);
    case MatcherType::Domain: {
        std::string normalized = NormalizeDomainPattern(pattern);
        if (normalized.empty()) {
            return nullptr;
        }
        return std::make_shared<DomainMatcher>(std::move(normalized));
    }
    case MatcherType::Substr:
        return std::make_shared<SubstrMatcher>(pattern);
    case MatcherType::Regex: {
        auto matcher = std::make_shared<RegexMatcher>(pattern);
        // A refused expression still yields an object, so Ok has to be tested before the matcher
        // is handed out.
        if (!matcher->Ok()) {
            if (refused != nullptr) {
                refused->Add(pattern, matcher->Error());
            }
            return nullptr;
        }
        return matcher;
    }
    }
    return nullptr;
}

} // namespace Router
