// RE2 sets over parts of a pattern list, halved until each part compiles within its bound.
#include "domainmatch/RegexSet.h"

#include "domainmatch/RegexMatcher.h"

#include <algorithm>
#include <utility>

namespace Router {

RegexSet::RegexSet(const RE2::Options& options)
{
    m_options.Copy(options);
}

RegexSet::~RegexSet() = default;
RegexSet::RegexSet(RegexSet&&) noexcept = default;
RegexSet& RegexSet::operator=(RegexSet&&) noexcept = default;

std::unique_ptr<RE2::Set> RegexSet::compileSet(const std::vector<std::string>& patterns,
                                               const std::vector<uint32_t>& positions) const
{
    auto set = std::make_unique<RE2::Set>(m_options, RE2::UNANCHORED);
    for (const uint32_t position : positions) {
        // Set indices run 0, 1, 2, ... in adding order, and a refused pattern would shift every
        // later one.
        if (set->Add(patterns[position], nullptr) < 0) {
            return nullptr;
        }
    }
    if (!set->Compile()) {
        return nullptr; // program over the bound; RE2 must never match on such a set (it crashes)
    }
    // The automaton is made at the first match and needs room for a few states; a program that
    // leaves too little shows here rather than on the packet path.
    RE2::Set::ErrorInfo info{};
    if (!set->Match(re2::StringPiece(), nullptr, &info) && info.kind != RE2::Set::kNoError) {
        return nullptr;
    }
    return set;
}

void RegexSet::Compile(const std::vector<std::string>& patterns, std::vector<uint32_t> positions)
{
    if (positions.empty()) {
        return;
    }
    if (std::unique_ptr<RE2::Set> set = compileSet(patterns, positions)) {
        m_parts.push_back(Part{std::move(set), std::move(positions)});
        return;
    }
    if (positions.size() == 1) {
        auto regex = std::make_unique<RE2>(patterns[positions.front()], RegexMatcher::Options());
        if (regex->ok()) {
            m_singles.push_back(Single{std::move(regex), positions.front()});
        } else {
            // Parsed, but its program is over RE2's bound even alone: it cannot match anything.
            RegexMatcher::LogRefused(patterns[positions.front()], regex->error());
        }
        return;
    }
    const auto half = static_cast<std::ptrdiff_t>(positions.size() / 2);
    Compile(patterns, std::vector<uint32_t>(positions.begin(), positions.begin() + half));
    Compile(patterns, std::vector<uint32_t>(positions.begin() + half, positions.end()));
}

void RegexSet::Match(const re2::StringPiece& text, std::vector<uint32_t>& positions) const
{
    std::vector<int> hits;
    for (const Part& part : m_parts) {
        // RE2 reports a failed automaton (memory) as no match; the probe at compile time makes
        // sure the automaton can always be made.
        if (part.set->Match(text, &hits)) {
            for (const int index : hits) {
                positions.push_back(part.positions[static_cast<size_t>(index)]);
            }
        }
    }
    for (const Single& single : m_singles) {
        if (RE2::PartialMatch(text, *single.regex)) {
            positions.push_back(single.position);
        }
    }
}

bool RegexSet::MatchAny(const re2::StringPiece& text) const
{
    // Without a result vector RE2 stops at the first pattern that matches.
    return std::any_of(m_parts.begin(), m_parts.end(),
                       [&text](const Part& p) { return p.set->Match(text, nullptr); }) ||
           std::any_of(m_singles.begin(), m_singles.end(),
                       [&text](const Single& s) { return RE2::PartialMatch(text, *s.regex); });
}

} // namespace Router
