// Pushed-option text made from checked words.
#include "common/options/OptionTextBuilder.h"

namespace kvproxy {

// Joins checked words into directives and directives into one text, with a blank between words and
// a comma between directives. Each directive is put together apart from the stored text and
// appended only after its words and the total length have passed, so a refused add changes
// nothing.
bool OptionTextBuilder::isPlainWord(std::string_view word)
{
    if (word.empty()) {
        return false;
    }
    for (const char c : word) {
        // Without the unsigned cast, bytes from 0x80 up could be negative and be refused as
        // control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == ',' || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

bool OptionTextBuilder::add(std::initializer_list<std::string_view> words)
{
    if (words.size() == 0) {
        return false;
    }
    std::string directive;
    for (const std::string_view word : words) {
        if (!isPlainWord(word)) {
            return false;
        }
        if (!directive.empty()) {
            directive += ' ';
        }
        directive += word;
    }
    // Counts the joining comma too: 10 bytes held plus a 5-byte directive make 16, which a limit
    // of 16 still accepts.
    const size_t length = m_text.size() + (m_text.empty() ? 0 : 1) + directive.size();
    if (length > m_maxLength) {
        return false;
    }
    if (!m_text.empty()) {
        m_text += ',';
    }
    m_text += directive;
    return true;
}

} // namespace kvproxy
