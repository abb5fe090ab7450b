// Character counting and printable copies of UTF-8 text from outside (option words, host names),
// so error and log lines never carry control bytes or cut a multi-byte character in half.
#pragma once

#include <cstddef>
#include <string>

namespace kvproxy {

// Length in bytes (2 to 4) of the well-formed multi-byte sequence at `pos` (RFC 3629 section 4),
// or 0 when none starts there.
size_t utf8SequenceLength(const std::string& text, size_t pos);

// A copy where each well-formed sequence and printable ASCII byte is kept, tab/LF/CR become a
// blank and any other byte '?'. With a non-zero maximum, "..." replaces what follows that many
// characters.
std::string utf8Printable(const std::string& text, size_t maxChars);

// Number of characters; a byte that starts no well-formed sequence counts as one.
size_t utf8Length(const std::string& text);

} // namespace kvproxy
