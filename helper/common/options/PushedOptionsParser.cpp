// Parser of pushed-option text, which comes from other processes and the relay: directives
// separated by commas outside double quotes, words separated by blanks. Pure function; a size
// budget bounds the memory a hostile text can make us spend.
#include "common/options/OptionList.h"
#include "common/options/SplitBySpace.h"

namespace kvproxy {

namespace {

constexpr size_t kMaxBudget = 262144;
constexpr size_t kOptionCost = 64;
constexpr size_t kWordCost = 16;

// Cuts at commas outside quotes; a backslash makes the next character ordinary for the cut.
// Quotes and backslashes stay in the pieces for the word splitter.
std::vector<std::string> cutAtCommas(const std::string& text)
{
    std::vector<std::string> pieces;
    std::string piece;
    bool quoted = false;
    bool escape = false;
    for (char c : text) {
        if (escape) {
            escape = false;
        } else if (c == '\\') {
            escape = true;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            pieces.push_back(std::move(piece));
            piece.clear();
            continue;
        }
        piece += c;
    }
    pieces.push_back(std::move(piece));
    return pieces;
}

void charge(size_t& budget, size_t cost)
{
    budget += cost;
    if (budget >= kMaxBudget) {
        throw option_error("server-pushed options data too large");
    }
}

} // namespace

OptionList OptionList::fromPushedOptions(const std::string& text)
{
    size_t budget = 0;
    charge(budget, text.size());
    OptionList list;
    for (const std::string& piece : cutAtCommas(text)) {
        std::vector<std::string> words = splitBySpace(piece);
        if (words.empty()) {
            continue;
        }
        charge(budget, kOptionCost + kWordCost * words.size());
        Option option(std::move(words));
        option.validateArg(0, 64);
        list.addItem(option);
    }
    return list;
}

} // namespace kvproxy
