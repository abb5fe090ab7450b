// Required literal of a regular expression in RE2 syntax. Only the top-level sequence is read:
// plain characters there must all occur, in order and side by side, in every match, unless a
// quantifier makes one optional. Groups, classes, escapes with a meaning and anchors end a run;
// anything the reader is unsure of gives no literal, which only costs speed.
#include "domainmatch/RegexLiteral.h"

#include <cstddef>
#include <optional>

namespace Router {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isAlnum(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

class LiteralReader {
public:
    explicit LiteralReader(std::string_view pattern) : m_p(pattern) {}

    std::optional<std::string> read()
    {
        while (m_i < m_p.size()) {
            const bool ok = m_depth > 0 ? skipInGroup() : readTopLevel();
            if (!ok) {
                return std::nullopt;
            }
        }
        if (m_depth != 0) {
            return std::nullopt;
        }
        endRun();
        return m_best;
    }

private:
    void endRun()
    {
        if (m_run.size() > m_best.size()) {
            m_best = m_run;
        }
        m_run.clear();
        m_lastIsLiteral = false;
    }

    void literal(char c)
    {
        m_run += c;
        m_lastIsLiteral = true;
    }

    // Minimum count of a repetition "{n}", "{n,}" or "{n,m}" at m_i, moving past it; nothing when
    // the brace starts no repetition (RE2 then reads it as a plain '{').
    std::optional<size_t> repetition()
    {
        size_t j = m_i + 1;
        size_t min = 0;
        const size_t digitsFrom = j;
        while (j < m_p.size() && isDigit(m_p[j])) {
            min = min * 10 + static_cast<size_t>(m_p[j] - '0');
            if (min > 100000) {
                return std::nullopt; // RE2 refuses counts this large anyway
            }
            ++j;
        }
        if (j == digitsFrom) {
            return std::nullopt;
        }
        if (j < m_p.size() && m_p[j] == ',') {
            ++j;
            while (j < m_p.size() && isDigit(m_p[j])) {
                ++j;
            }
        }
        if (j >= m_p.size() || m_p[j] != '}') {
            return std::nullopt;
        }
        m_i = j + 1;
        return min;
    }

    // A quantifier at m_i applies to the item before it. After a plain character it decides
    // whether that character is required; "+" and "{n,...}" with n >= 1 leave one copy required,
    // and that last copy is also directly followed by what comes next.
    void quantifier(size_t min)
    {
        if (m_i < m_p.size() && m_p[m_i] == '?') {
            ++m_i; // non-greedy: same characters
        }
        if (!m_lastIsLiteral) {
            endRun();
            return;
        }
        const char last = m_run.back();
        if (min == 0) {
            m_run.pop_back();
            endRun();
            return;
        }
        endRun();
        literal(last);
    }

    // Moves past "[...]"; false when the class does not close.
    bool skipClass()
    {
        size_t j = m_i + 1;
        if (j < m_p.size() && m_p[j] == '^') {
            ++j;
        }
        if (j < m_p.size() && m_p[j] == ']') {
            ++j; // a ']' first in the class is a member
        }
        while (j < m_p.size()) {
            if (m_p[j] == '\\') {
                j += 2;
            } else if (m_p[j] == '[' && j + 1 < m_p.size() && m_p[j + 1] == ':') {
                const size_t close = m_p.find(":]", j + 2);
                if (close == std::string_view::npos) {
                    return false;
                }
                j = close + 2;
            } else if (m_p[j] == ']') {
                m_i = j + 1;
                return true;
            } else {
                ++j;
            }
        }
        return false;
    }

    // Moves past an escape that is not a plain character ("\d", "\pL", "\p{Greek}", "\x41",
    // "\x{41}", "\123", ...); false for quoting ("\Q...\E"), which this reader does not follow.
    bool skipEscape()
    {
        const char e = m_p[m_i + 1];
        if (e == 'Q' || e == 'E') {
            return false;
        }
        m_i += 2;
        if ((e == 'p' || e == 'P' || e == 'x') && m_i < m_p.size() && m_p[m_i] == '{') {
            const size_t close = m_p.find('}', m_i);
            if (close == std::string_view::npos) {
                return false;
            }
            m_i = close + 1;
        } else if (e == 'p' || e == 'P') {
            ++m_i;
        } else if (e == 'x') {
            m_i += 2;
        } else if (isDigit(e)) {
            while (m_i < m_p.size() && isDigit(m_p[m_i])) {
                ++m_i;
            }
        }
        return true;
    }

    // Inside a group nothing is taken: only escapes, classes and parentheses are followed, so
    // that the group's end is found.
    bool skipInGroup()
    {
        const char c = m_p[m_i];
        if (c == '\\') {
            if (m_i + 1 >= m_p.size()) {
                return false;
            }
            if (m_p[m_i + 1] == 'Q') {
                return false;
            }
            m_i += 2;
        } else if (c == '[') {
            return skipClass();
        } else if (c == '(') {
            if (m_i + 1 < m_p.size() && m_p[m_i + 1] == '?') {
                return false; // flags such as (?i) change how the rest matches
            }
            ++m_depth;
            ++m_i;
        } else if (c == ')') {
            --m_depth;
            ++m_i;
            if (m_depth == 0) {
                m_lastIsLiteral = false; // a quantifier after the group applies to the group
            }
        } else {
            ++m_i;
        }
        return true;
    }

    bool readTopLevel()
    {
        const char c = m_p[m_i];
        switch (c) {
        case '|':
        case ')':
            return false; // no single literal is required across alternatives
        case '(':
            if (m_i + 1 < m_p.size() && m_p[m_i + 1] == '?') {
                return false;
            }
            endRun();
            ++m_depth;
            ++m_i;
            return true;
        case '[':
            endRun();
            return skipClass();
        case '.':
        case '^':
        case '$':
            endRun();
            ++m_i;
            return true;
        case '*':
        case '?':
            ++m_i;
            quantifier(0);
            return true;
        case '+':
            ++m_i;
            quantifier(1);
            return true;
        case '{':
            if (const std::optional<size_t> min = repetition()) {
                quantifier(*min);
            } else {
                endRun(); // a plain '{'; not taken, which is only less precise
                ++m_i;
            }
            return true;
        case '\\': {
            if (m_i + 1 >= m_p.size()) {
                return false;
            }
            const char e = m_p[m_i + 1];
            if (static_cast<unsigned char>(e) < 0x80 && !isAlnum(e)) {
                literal(e); // escaped punctuation stands for itself
                m_i += 2;
                return true;
            }
            endRun();
            return skipEscape();
        }
        default:
            if (static_cast<unsigned char>(c) >= 0x80) {
                // Part of a multi-byte character: a quantifier after it would apply to the
                // whole character, so these bytes are not taken.
                endRun();
            } else {
                literal(c);
            }
            ++m_i;
            return true;
        }
    }

    std::string_view m_p;
    size_t m_i = 0;
    size_t m_depth = 0;
    std::string m_run;
    std::string m_best;
    bool m_lastIsLiteral = false;
};

// The alternatives of the pattern's top level, split at each '|' outside groups, classes and
// escapes; nothing when the pattern's syntax is not followed (quoting, flags, unbalanced).
std::optional<std::vector<std::string_view>> topAlternatives(std::string_view p)
{
    std::vector<std::string_view> alternatives;
    size_t depth = 0;
    size_t from = 0;
    size_t i = 0;
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\\') {
            if (i + 1 >= p.size() || p[i + 1] == 'Q') {
                return std::nullopt;
            }
            i += 2;
        } else if (c == '[') {
            size_t j = i + 1;
            j += j < p.size() && p[j] == '^' ? 1 : 0;
            j += j < p.size() && p[j] == ']' ? 1 : 0;
            while (j < p.size() && p[j] != ']') {
                j += p[j] == '\\' ? 2 : 1;
            }
            if (j >= p.size()) {
                return std::nullopt; // (a class holding "[:alpha:]" ends here too early: given up below)
            }
            i = j + 1;
        } else if (c == '(') {
            if (i + 1 < p.size() && p[i + 1] == '?' && !(i + 2 < p.size() && p[i + 2] == ':')) {
                return std::nullopt; // flags
            }
            ++depth;
            ++i;
        } else if (c == ')') {
            if (depth == 0) {
                return std::nullopt;
            }
            --depth;
            ++i;
        } else {
            if (c == '|' && depth == 0) {
                alternatives.push_back(p.substr(from, i - from));
                from = i + 1;
            }
            ++i;
        }
    }
    if (depth != 0) {
        return std::nullopt;
    }
    alternatives.push_back(p.substr(from));
    return alternatives;
}

// The pattern inside its outer group when one group, "(...)" or "(?:...)", is the whole pattern.
std::optional<std::string_view> insideWholeGroup(std::string_view p)
{
    const size_t open = p.starts_with("(?:") ? 3 : (p.starts_with("(") && !p.starts_with("(?") ? 1 : 0);
    if (open == 0 || !p.ends_with(")")) {
        return std::nullopt;
    }
    const std::string_view inside = p.substr(open, p.size() - open - 1);
    // The group closes at the end only when its inside is balanced on its own.
    const std::optional<std::vector<std::string_view>> parts = topAlternatives(inside);
    return parts ? std::optional<std::string_view>(inside) : std::nullopt;
}

} // namespace

std::string RequiredLiteral(std::string_view pattern)
{
    return LiteralReader(pattern).read().value_or(std::string());
}

std::vector<std::string> AlternativeLiterals(std::string_view pattern)
{
    if (pattern.find("[:") != std::string_view::npos) {
        return {}; // named classes hold ']' the class scan above does not follow
    }
    const std::string_view body = insideWholeGroup(pattern).value_or(pattern);
    const std::optional<std::vector<std::string_view>> alternatives = topAlternatives(body);
    if (!alternatives || alternatives->size() < 2) {
        return {};
    }
    std::vector<std::string> literals;
    literals.reserve(alternatives->size());
    for (const std::string_view alternative : *alternatives) {
        std::string literal = RequiredLiteral(alternative);
        if (literal.empty()) {
            return {};
        }
        literals.push_back(std::move(literal));
    }
    return literals;
}

} // namespace Router
