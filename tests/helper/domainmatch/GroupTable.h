// Table runner for matcher groups: each case adds patterns (kind, text, id) to a fresh group,
// builds it when the group has a build step, and checks Match and MatchAny for one input.
#pragma once

#include "domainmatch/ACAutomatonMatcherGroup.h"
#include "domainmatch/DomainMatcherGroup.h"
#include "domainmatch/FullMatcherGroup.h"
#include "domainmatch/MphMatcherGroup.h"
#include "domainmatch/RegexMatcher.h"
#include "domainmatch/RegexSetMatcherGroup.h"
#include "domainmatch/SimpleMatcherGroup.h"
#include "domainmatch/SubstrMatcherGroup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Router::test {

// Some addTo overloads ignore the kind, because their group holds a single sort of matcher.
struct Pattern {
    MatcherType kind;
    std::string text;
    uint32_t id;
};

// The expected ids are compared in order and with repeats; an empty list also means that MatchAny
// must return false.
struct GroupCase {
    std::string name;
    std::vector<Pattern> patterns;
    std::string input;
    IdList expected;
};

// The group's type picks the overload. This one, like the domain, substring and regex set
// versions, adds the text as its own kind whatever p.kind says.
inline void addTo(FullMatcherGroup& g, const Pattern& p)
{
    g.Add(FullMatcher(p.text), p.id);
}
inline void addTo(DomainMatcherGroup& g, const Pattern& p)
{
    g.Add(DomainMatcher(p.text), p.id);
}
inline void addTo(SubstrMatcherGroup& g, const Pattern& p)
{
    g.Add(SubstrMatcher(p.text), p.id);
}

// Takes all four kinds, each wrapped in a shared pointer, so one group can mix them.
inline void addTo(SimpleMatcherGroup& g, const Pattern& p)
{
    switch (p.kind) {
    case MatcherType::Full:
        g.Add(std::make_shared<FullMatcher>(p.text), p.id);
        break;
    case MatcherType::Domain:
        g.Add(std::make_shared<DomainMatcher>(p.text), p.id);
        break;
    case MatcherType::Substr:
        g.Add(std::make_shared<SubstrMatcher>(p.text), p.id);
        break;
    case MatcherType::Regex:
        g.Add(std::make_shared<RegexMatcher>(p.text), p.id);
        break;
    }
}

inline void addTo(RegexSetMatcherGroup& g, const Pattern& p)
{
    g.Add(RegexMatcher(p.text), p.id);
}

// Anything but Full or Domain becomes a keyword, so a Regex pattern would be added as literal
// text.
inline void addTo(ACAutomatonMatcherGroup& g, const Pattern& p)
{
    switch (p.kind) {
    case MatcherType::Full:
        g.AddFullMatcher(FullMatcher(p.text), p.id);
        break;
    case MatcherType::Domain:
        g.AddDomainMatcher(DomainMatcher(p.text), p.id);
        break;
    default:
        g.Add(SubstrMatcher(p.text), p.id);
        break;
    }
}

// Anything but Full becomes a domain rule, so a Substr "m" would be added as the domain "m".
inline void addTo(MphMatcherGroup& g, const Pattern& p)
{
    if (p.kind == MatcherType::Full) {
        g.AddFullMatcher(FullMatcher(p.text), p.id);
    } else {
        g.AddDomainMatcher(DomainMatcher(p.text), p.id);
    }
}

// The requires test runs at compile time, so for a group without Build() the body vanishes and the
// same runner still compiles.
template <typename Group> void buildGroup(Group& group)
{
    if constexpr (requires { group.Build(); }) {
        EXPECT_TRUE(group.Build());
        EXPECT_TRUE(group.Build()); // a repeated build changes nothing
    }
}

// Group can't be deduced from the arguments and must be named, as in expectCases<MphMatcherGroup>.
// Each case gets its own group, so ids and patterns can't leak between cases.
template <typename Group> void expectCases(const std::vector<GroupCase>& cases)
{
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.name + " / input \"" + c.input + "\"");
        Group group;
        for (const Pattern& p : c.patterns) {
            addTo(group, p);
        }
        buildGroup(group);
        EXPECT_EQ(group.Match(c.input), c.expected);
        EXPECT_EQ(group.MatchAny(c.input), !c.expected.empty());
    }
}

// Short names keep the case tables readable.
constexpr MatcherType kFull = MatcherType::Full;
constexpr MatcherType kDomain = MatcherType::Domain;
constexpr MatcherType kSubstr = MatcherType::Substr;
constexpr MatcherType kRegex = MatcherType::Regex;

} // namespace Router::test
