// Regular expressions compiled into as few RE2 sets as the memory bound allows, each set reading
// a name once for all its patterns. A set whose program does not fit is halved until every part
// fits, so a hostile list costs more passes over a name, never unbounded memory.
#pragma once

#include <re2/re2.h>
#include <re2/set.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Router {

class RegexSet {
public:
    // `options.max_mem()` bounds each set: its program and the automaton states RE2 caches for it.
    explicit RegexSet(const RE2::Options& options);
    ~RegexSet();
    RegexSet(RegexSet&&) noexcept;
    RegexSet& operator=(RegexSet&&) noexcept;

    // Compiles patterns[p] for each p in `positions`, each one RegexMatcher accepted. A pattern
    // whose program alone is over the bound is asked by itself; one RE2 cannot compile at all is
    // logged and left out.
    void Compile(const std::vector<std::string>& patterns, std::vector<uint32_t> positions);

    // Appends the positions of the patterns that match somewhere in the text, in no order.
    void Match(const re2::StringPiece& text, std::vector<uint32_t>& positions) const;
    bool MatchAny(const re2::StringPiece& text) const;

    size_t SetCount() const { return m_parts.size(); }

private:
    struct Part {
        std::unique_ptr<RE2::Set> set;
        std::vector<uint32_t> positions; // pattern i of the set is positions[i]
    };
    // A pattern not even a set of its own could take: asked alone, compiled with the options
    // it was accepted with (RegexMatcher), so it compiles; still linear time.
    struct Single {
        std::unique_ptr<RE2> regex;
        uint32_t position;
    };

    std::unique_ptr<RE2::Set> compileSet(const std::vector<std::string>& patterns,
                                         const std::vector<uint32_t>& positions) const;

    RE2::Options m_options;
    std::vector<Part> m_parts;
    std::vector<Single> m_singles;
};

} // namespace Router
