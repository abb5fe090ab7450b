// The word splitter shared by option values and the pushed-option parser.
#include "common/options/SplitBySpace.h"

namespace kvproxy {

namespace {

// Cuts text into words in one pass over its bytes, with flags for a pending backslash, an open
// quote and a word already begun. A blank outside quotes ends the word, and the end of the text
// ends the last one even if a quote is still open.
bool isBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

std::vector<std::string> splitBySpace(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    bool escape = false;
    bool quoted = false;
    bool started = false;
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == 0xff) {
            escape = false;
            continue;
        }
        if (!escape && c == '\\') {
            escape = true;
            started = started || quoted;
            continue;
        }
        if (!escape && c == '"') {
            quoted = !quoted;
            // An opening quote begins a word before any character arrives, so "" yields an empty
            // word instead of nothing.
            started = started || quoted;
            continue;
        }
        if (!quoted && isBlank(c)) {
            // An escaped blank outside quotes still ends the word.
            if (started) {
                words.push_back(word);
            }
            word.clear();
            escape = false;
            started = false;
            continue;
        }
        // A backslash before an ordinary character is dropped and the character kept: a\b becomes
        // ab.
        word += ch;
        started = true;
        escape = false;
    }
    if (started) {
        words.push_back(word);
    }
    return words;
}

} // namespace kvproxy
