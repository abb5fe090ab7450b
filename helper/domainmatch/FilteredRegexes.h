// Regular expressions without one literal every match holds, but alternations whose every
// alternative requires a literal (alternations of words: each match holds one of the words). One
// Aho-Corasick pass finds which of these literals a name holds, and only the patterns of those
// literals read the name, each alone. Compile returns the patterns that are no such alternation,
// for the caller to match another way.
#pragma once

#include "domainmatch/ACAutomatonMatcherGroup.h"

#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Router {

class FilteredRegexes {
public:
    // Literals shorter than this make a pattern one to match another way.
    explicit FilteredRegexes(size_t minLiteral);
    ~FilteredRegexes();
    FilteredRegexes(const FilteredRegexes&) = delete;
    FilteredRegexes& operator=(const FilteredRegexes&) = delete;

    // Takes patterns[p] for each p in `positions` (each one RegexMatcher accepted) that it can
    // find through literals and returns the positions of the others, in the given order.
    std::vector<uint32_t> Compile(const std::vector<std::string>& patterns, const std::vector<uint32_t>& positions);

    // Appends the positions of the patterns that match somewhere in the text, in no order.
    void Match(const re2::StringPiece& text, std::vector<uint32_t>& positions) const;
    bool MatchAny(const re2::StringPiece& text) const;

    // Patterns held.
    size_t Count() const { return m_entries.size(); }

private:
    // A pattern, compiled the first time one of its literals is found (with the options
    // RegexMatcher accepted it with, so it compiles): most never are.
    struct Entry {
        std::string pattern;
        uint32_t position = 0;
        mutable std::once_flag compiled;
        mutable std::unique_ptr<RE2> regex;
    };
    bool Matches(const Entry& entry, const re2::StringPiece& text) const;
    // Entries whose literal occurs in the text, each once.
    std::vector<uint32_t> Candidates(const re2::StringPiece& text) const;

    size_t m_minLiteral;
    std::vector<std::unique_ptr<Entry>> m_entries;
    ACAutomatonMatcherGroup m_literals; // literal -> entry + 1
};

} // namespace Router
