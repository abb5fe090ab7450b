// Random domain rules of every kind, and host names that hit each kind or none, for the matcher
// benchmark and the test that compares the index with a plain walk over the rules. Everything is
// lower case and drawn from letters, digits, '-' and '.', the form names reach the matchers in.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace Router::test {

// routercommon::Domain::Type values.
enum RuleType : int32_t { kRuleKeyword = 0, kRuleRegex = 1, kRuleDomain = 2, kRuleFull = 3 };

// The type decides how value is read: literal text for the keyword, domain and full kinds, a
// pattern with its escapes for kRuleRegex.
struct Rule {
    int32_t type;
    std::string value;
};

// A kind may be zero: host() then skips its branch, and its share of the rolls goes to the next
// kind that has rules.
struct RuleCounts {
    int full;
    int domain;
    int keyword;
    int regex;
};

struct RuleMix {
    std::vector<Rule> rules; // kinds interleaved at random
    std::vector<std::string> hosts;
};

// The value lists are not cleared between calls, so hosts from a second make() can also hit rules
// returned by the first. The order of draws fixes the result: adding or moving a draw changes
// everything after it for the same seed.
class RuleMixMaker {
public:
    explicit RuleMixMaker(uint32_t seed) : m_rng(seed) {}

    // Rules come before hosts because host() draws from the lists filled here.
    RuleMix make(const RuleCounts& counts, int hostCount)
    {
        RuleMix mix;
        for (int i = 0; i < counts.domain; ++i) {
            m_domains.push_back(label(4, 12) + "." + tld());
            mix.rules.push_back({kRuleDomain, m_domains.back()});
        }
        for (int i = 0; i < counts.full; ++i) {
            m_fulls.push_back(label(2, 6) + "." + label(4, 12) + "." + tld());
            mix.rules.push_back({kRuleFull, m_fulls.back()});
        }
        for (int i = 0; i < counts.keyword; ++i) {
            m_keywords.push_back(label(6, 10));
            mix.rules.push_back({kRuleKeyword, m_keywords.back()});
        }
        for (int i = 0; i < counts.regex; ++i) {
            m_regexes.push_back(regex());
            mix.rules.push_back({kRuleRegex, m_regexes.back().pattern});
        }
        // Only the returned rules are shuffled; the member lists hold their own copies.
        std::shuffle(mix.rules.begin(), mix.rules.end(), m_rng);
        for (int i = 0; i < hostCount; ++i) {
            mix.hosts.push_back(host());
        }
        return mix;
    }

private:
    // A regular expression of the shapes geosite lists use, and a name it matches.
    struct Regex {
        std::string pattern;
        std::string hit;
    };

    // Both ends are inclusive, and lo must not exceed hi.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }

    std::string label(int minLen, int maxLen)
    {
        static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::string out(static_cast<size_t>(pick(minLen, maxLen)), 'a');
        for (char& c : out) {
            // 35 is the last of the 36 characters; index 36 would be the terminating null.
            c = kChars[pick(0, 35)];
        }
        return out;
    }

    std::string tld()
    {
        static const char* const kTlds[] = {"com", "net", "org", "cn", "io"};
        return kTlds[pick(0, 4)];
    }

    // Pattern and hit share l and t, which hold only letters and digits and so need no escaping.
    // With l "abc" and t "com", case 0 gives "^abc[0-9]+\.com$" and "abc123.com".
    Regex regex()
    {
        const std::string l = label(3, 8);
        const std::string t = tld();
        switch (pick(0, 5)) {
        case 0:
            return {"^" + l + "[0-9]+\\." + t + "$", l + "123." + t};
        case 1:
            return {"(^|\\.)" + l + "\\.(com|net|org)$", "x." + l + ".net"};
        case 2:
            return {"^[a-z0-9-]+\\." + l + "\\." + t + "$", "cdn-1." + l + "." + t};
        case 3:
            // No anchors here, so the hit may carry extra text on both sides.
            return {l + "[0-9]{1,3}\\.", "a" + l + "42.b.com"};
        case 4:
            return {"^(.+\\.)?" + l + "-[a-z]+\\." + t + "$", "w." + l + "-edge." + t};
        default:
            // Without a closing $, the hit still matches with ".example" after it.
            return {"^(ad|ads|track)[0-9]*\\." + l + "\\." + t, "ads7." + l + "." + t + ".example"};
        }
    }

    // The list must not be empty, or pick() would get the range 0 to -1; host() checks this first.
    template <typename T> const T& any(const std::vector<T>& v)
    {
        return v[static_cast<size_t>(pick(0, static_cast<int>(v.size()) - 1))];
    }

    // With every kind present, rolls 0-19 give a name under a domain rule, 20-34 a full name,
    // 35-44 a keyword, 45-54 a regex hit, and the other 45 a random name.
    std::string host()
    {
        const int roll = pick(0, 99);
        if (roll < 20 && !m_domains.empty()) {
            return (roll % 2 == 0 ? "www." : label(1, 8) + ".") + any(m_domains);
        }
        if (roll < 35 && !m_fulls.empty()) {
            return any(m_fulls);
        }
        if (roll < 45 && !m_keywords.empty()) {
            // Either label can be empty, so the keyword may start, end or fill its label.
            return label(0, 4) + any(m_keywords) + label(0, 3) + "." + tld();
        }
        if (roll < 55 && !m_regexes.empty()) {
            return any(m_regexes).hit;
        }
        if (roll < 60) {
            return label(2, 6) + "." + label(2, 6) + "." + label(3, 10) + "." + label(4, 10) + "." + tld();
        }
        return label(3, 8) + "." + label(5, 12) + "." + tld();
    }

    std::mt19937 m_rng;
    std::vector<std::string> m_domains;
    std::vector<std::string> m_fulls;
    std::vector<std::string> m_keywords;
    std::vector<Regex> m_regexes;
};

} // namespace Router::test
