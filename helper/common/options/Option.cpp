// Argument checks, number reading and message texts of one directive.
#include "common/options/Option.h"

#include <limits>

#include "common/DecimalText.h"
#include "common/StringUtils.h"
#include "common/options/Utf8Text.h"

namespace kvproxy {

// Checks the words of one directive and builds the texts of the option_error thrown on failure,
// each of which starts with this reference to the directive's name. Counts and indexes include the
// name, so the first argument is word 1. getNum runs the presence and length checks itself before
// it reads digits, while rangeError is left to callers that know their own limits.
std::string Option::errRef() const
{
    if (m_words.empty()) {
        return "option";
    }
    std::string name;
    try {
        name = utf8Printable(m_words[0], 32);
    } catch (const std::exception&) {
        name = "[DIRECTIVE]";
    }
    return "option '" + name + "'";
}

std::string Option::render() const
{
    std::string out;
    for (size_t i = 0; i < m_words.size(); ++i) {
        if (i != 0) {
            out += ' ';
        }
        out += '[' + utf8Printable(m_words[i], 64) + ']';
    }
    return out;
}

void Option::minArgs(size_t n) const
{
    if (m_words.size() < n) {
        throw option_error(errRef() + " must have at least " + std::to_string(n - 1) + " arguments");
    }
}

void Option::exactArgs(size_t n) const
{
    if (m_words.size() != n) {
        throw option_error(errRef() + " must have exactly " + std::to_string(n) + " arguments");
    }
}

// An index past the last word passes silently, so a caller that needs the word to exist must call
// minArgs first, as getNum does.
void Option::validateArg(size_t index, size_t maxChars) const
{
    if (maxChars == 0 || index >= m_words.size()) {
        return;
    }
    const std::string& word = m_words[index];
    if (word.find_first_of("\r\n") != std::string::npos) {
        throw option_error(errRef() + " is multiline");
    }
    // The limit counts characters, not bytes: 64 well-formed three-byte characters take 192 bytes
    // and still pass a limit of 64.
    if (utf8Length(word) > maxChars) {
        throw option_error(errRef() + " is too long");
    }
}

int32_t Option::getNum(size_t index) const
{
    // Makes the direct m_words[index] below valid. Index 2 on a two-word directive fails here with
    // "must have at least 2 arguments".
    minArgs(index + 1);
    validateArg(index, 64);
    const std::string& word = m_words[index];
    const std::string where = errRef() + "[" + std::to_string(index) + "]";
    if (word.size() >= 2 && word[0] == '0' && word[1] == 'x') {
        if (word.size() == 2) {
            throw option_error(where + " expecting a hex number");
        }
        uint64_t value = 0;
        for (size_t i = 2; i < word.size(); ++i) {
            const int digit = hexDigit(word[i]);
            // A bad digit enters the sum as 0 only until the test below throws. That test runs
            // after every digit, so value is at most 32 bits wide before each multiplication and
            // the 64-bit sum can't overflow.
            value = value * 16 + static_cast<uint64_t>(digit < 0 ? 0 : digit);
            // A bit pattern wider than 32 bits fails instead of losing its top.
            if (digit < 0 || value > std::numeric_limits<uint32_t>::max()) {
                throw option_error(where + " expecting a hex number");
            }
        }
        // Hex is taken as a bit pattern, not as a signed quantity, so "0xffffffff" is accepted and
        // comes out as -1.
        return static_cast<int32_t>(static_cast<uint32_t>(value));
    }
    // A lone "-" reads as 0. Beyond the signed 32-bit range a number is refused, not wrapped.
    const std::optional<int64_t> value =
        word == "-" ? std::optional<int64_t>(0) : parseSignedDecimal(word, INT32_MIN, INT32_MAX);
    if (!value) {
        throw option_error(where + " must be a number");
    }
    return static_cast<int32_t>(*value);
}

void Option::rangeError(size_t index, int32_t minimum, int32_t maximum) const
{
    throw option_error(errRef() + "[" + std::to_string(index) + "] must be in the range [" + std::to_string(minimum) +
                       "," + std::to_string(maximum) + "]");
}

} // namespace kvproxy
