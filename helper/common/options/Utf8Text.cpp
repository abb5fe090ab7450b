// UTF-8 sequence checks per RFC 3629 and the printable-copy and length helpers built on them.
#include "common/options/Utf8Text.h"

namespace kvproxy {

namespace {

// Recognises well-formed multi-byte UTF-8 sequences and uses that to copy or count text by
// character. Both walkers ask for the sequence at the current position and step over it whole; on
// 0, which also covers plain ASCII, they step one byte. Malformed input therefore never stops
// them, and they agree on what counts as one character.
bool isContinuation(unsigned char c)
{
    return c >= 0x80 && c <= 0xbf;
}

} // namespace

size_t utf8SequenceLength(const std::string& text, size_t pos)
{
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    size_t length = 0;
    // Only the second byte has a range that depends on the lead byte; the later ones just have to
    // be continuation bytes.
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) {
            secondLow = 0xa0; // no overlong forms
        } else if (lead == 0xed) {
            secondHigh = 0x9f; // no UTF-16 surrogates
        }
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) {
            // A smaller second byte would encode a value below U+10000, which has a shorter form.
            secondLow = 0x90;
        } else if (lead == 0xf4) {
            secondHigh = 0x8f; // nothing above U+10FFFF
        }
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused here, before the reads below could run
    // past it.
    if (text.size() - pos < length) {
        return 0;
    }
    const unsigned char second = static_cast<unsigned char>(text[pos + 1]);
    if (second < secondLow || second > secondHigh) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (!isContinuation(static_cast<unsigned char>(text[pos + i]))) {
            return 0;
        }
    }
    return length;
}

std::string utf8Printable(const std::string& text, size_t maxChars)
{
    std::string out;
    out.reserve(text.size());
    size_t produced = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        // Tested before a character is copied, so text of exactly maxChars characters gets no
        // dots. With a maximum of 4, "abcd" stays as it is and "abcde" becomes "abcd...", so the
        // result may be three characters longer than the maximum.
        if (maxChars != 0 && produced >= maxChars) {
            out += "...";
            break;
        }
        const size_t sequence = utf8SequenceLength(text, pos);
        if (sequence >= 2) {
            out.append(text, pos, sequence);
            pos += sequence;
        } else {
            const unsigned char c = static_cast<unsigned char>(text[pos]);
            if (c >= 32 && c <= 126) {
                out += static_cast<char>(c);
            } else if (c == '\t' || c == '\n' || c == '\r') {
                out += ' ';
            } else {
                out += '?';
            }
            ++pos;
        }
        ++produced;
    }
    return out;
}

size_t utf8Length(const std::string& text)
{
    size_t count = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t sequence = utf8SequenceLength(text, pos);
        // The step is at least one byte, so the loop ends on any input. A two-byte letter followed
        // by a stray 0xff counts as 2.
        pos += sequence >= 2 ? sequence : 1;
        ++count;
    }
    return count;
}

} // namespace kvproxy
