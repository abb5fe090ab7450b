// Writer of pushed-option text, the counterpart of OptionList::fromPushedOptions: the text is made
// from directives of plain words, and a word that the parser would read as more than one word or
// directive (a comma, a blank, a quote, a backslash, a control character) is refused rather than
// pasted in, so a value taken from outside can never add a directive of its own.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kvproxy {

class OptionTextBuilder {
public:
    explicit OptionTextBuilder(size_t maxLength) : m_maxLength(maxLength) {}

    // Appends one directive of these words. False, and nothing appended, when a word is empty or
    // not plain, or the text would grow past its length limit.
    bool add(std::initializer_list<std::string_view> words);

    const std::string& text() const { return m_text; }

    // A word the parser reads back as exactly itself.
    static bool isPlainWord(std::string_view word);

private:
    size_t m_maxLength;
    std::string m_text;
};

} // namespace kvproxy
