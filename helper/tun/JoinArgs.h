// Joins an argument list with single blanks, for transcripts and log lines (never for running).
#pragma once

#include <string>
#include <vector>

namespace kvproxy {

inline std::string joinArgs(const std::vector<std::string>& args)
{
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i != 0) {
            out += ' ';
        }
        out += args[i];
    }
    return out;
}

} // namespace kvproxy
