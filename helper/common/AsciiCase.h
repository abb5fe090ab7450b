// ASCII case folding for names compared without regard to case (process and game names).
#pragma once

#include <string>

namespace kvproxy {

// A to Z become a to z; every other byte stays.
inline std::string asciiLower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

} // namespace kvproxy
