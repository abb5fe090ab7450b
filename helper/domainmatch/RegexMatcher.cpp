// Regular-expression matcher. Host names reach matchers lower-cased (HostName.h), and patterns
// are kept as written, so a pattern with capitals only matches where it allows them itself
// ("(?i)" or a class).
#include "domainmatch/RegexMatcher.h"

#include "common/FarloLog.h"
#include "common/options/Utf8Text.h"

#include <re2/set.h>

#include <utility>

namespace Router {

RE2::Options RegexMatcher::Options()
{
    // Quiet: a refused pattern is reported to the caller, which logs it once, instead of RE2
    // writing to stderr.
    RE2::Options options(RE2::Quiet);
    options.set_case_sensitive(true);
    return options;
}

void RegexMatcher::LogRefused(const std::string& pattern, const std::string& reason)
{
    KV_LOG_WARN("regular expression \"%s\" refused: %s", kvproxy::utf8Printable(pattern, 80).c_str(),
                kvproxy::utf8Printable(reason, 120).c_str());
}

RegexMatcher::RegexMatcher(std::string pattern) : PatternMatcher(std::move(pattern), "regex:")
{
    // Adding to a set parses the pattern without compiling it.
    RE2::Set parser(Options(), RE2::UNANCHORED);
    if (parser.Add(m_pattern, &m_error) < 0 && m_error.empty()) {
        m_error = "refused";
    }
}

bool RegexMatcher::Match(std::string_view domain) const
{
    if (!Ok()) {
        return false;
    }
    std::call_once(m_compiled, [this] {
        auto regex = std::make_unique<RE2>(m_pattern, Options());
        if (regex->ok()) {
            m_regex = std::move(regex);
        } else {
            LogRefused(m_pattern, regex->error());
        }
    });
    return m_regex && RE2::PartialMatch(re2::StringPiece(domain.data(), domain.size()), *m_regex);
}

} // namespace Router
