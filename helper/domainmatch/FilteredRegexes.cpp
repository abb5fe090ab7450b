// Alternations found through the literals of their alternatives.
#include "domainmatch/FilteredRegexes.h"

#include "domainmatch/RegexLiteral.h"
#include "domainmatch/RegexMatcher.h"
#include "domainmatch/SubstrMatcher.h"

#include <algorithm>

namespace Router {

// Matches many regular expressions against a text by first searching it for the literals their
// alternatives need. Compile stores each suitable pattern as an entry and adds its literals to one
// automaton under the entry's id. Match and MatchAny turn the ids found into candidates and run
// only those patterns, so Compile has to finish before either is called.
FilteredRegexes::FilteredRegexes(size_t minLiteral) : m_minLiteral(minLiteral)
{
}

FilteredRegexes::~FilteredRegexes() = default;

std::vector<uint32_t> FilteredRegexes::Compile(const std::vector<std::string>& patterns,
                                               const std::vector<uint32_t>& positions)
{
    std::vector<uint32_t> others;
    for (const uint32_t position : positions) {
        const std::vector<std::string> literals = AlternativeLiterals(patterns[position]);
        // One short literal rules out the whole pattern: with a minimum of 3, the literals "abc"
        // and "de" send it to the others.
        const bool usable = !literals.empty() && std::all_of(literals.begin(), literals.end(), [this](const auto& l) {
            return l.size() >= m_minLiteral;
        });
        if (!usable) {
            others.push_back(position);
            continue;
        }
        const auto id = static_cast<uint32_t>(m_entries.size() + 1);
        auto entry = std::make_unique<Entry>();
        entry->pattern = patterns[position];
        entry->position = position;
        m_entries.push_back(std::move(entry));
        for (const std::string& literal : literals) {
            // The automaton's symbols fold case and name other bytes alike: it finds at least
            // every literal the name holds; the pattern itself decides.
            m_literals.Add(SubstrMatcher(literal), id);
        }
    }
    // Build does its work only the first time, so literals added by a second Compile would never
    // be found.
    m_literals.Build();
    return others;
}

bool FilteredRegexes::Matches(const Entry& entry, const re2::StringPiece& text) const
{
    // Matching is const and may run on several threads; call_once lets one compile the pattern
    // while the others wait.
    std::call_once(entry.compiled,
                   [&entry] { entry.regex = std::make_unique<RE2>(entry.pattern, RegexMatcher::Options()); });
    return entry.regex->ok() && RE2::PartialMatch(text, *entry.regex);
}

std::vector<uint32_t> FilteredRegexes::Candidates(const re2::StringPiece& text) const
{
    if (m_entries.empty()) {
        return {};
    }
    IdList found = m_literals.Match(std::string_view(text.data(), text.size()));
    // A text holding two literals of one pattern yields its id twice: 2, 1, 2 becomes 1, 2, and
    // each pattern runs once.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

void FilteredRegexes::Match(const re2::StringPiece& text, std::vector<uint32_t>& positions) const
{
    for (const uint32_t id : Candidates(text)) {
        const Entry& entry = *m_entries[id - 1];
        if (Matches(entry, text)) {
            positions.push_back(entry.position);
        }
    }
}

bool FilteredRegexes::MatchAny(const re2::StringPiece& text) const
{
    const std::vector<uint32_t> candidates = Candidates(text);
    return std::any_of(candidates.begin(), candidates.end(),
                       [&](uint32_t id) { return Matches(*m_entries[id - 1], text); });
}

} // namespace Router
