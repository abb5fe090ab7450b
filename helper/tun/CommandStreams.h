// The texts a command run exchanges with its child.
#pragma once

#include <string>

namespace kvproxy {

struct CommandStreams {
    std::string m_input;       // written to the child's standard input when not empty
    std::string m_output;      // its standard output (with error merged when asked)
    std::string m_errorOutput; // its standard error when that has a pipe of its own
};

} // namespace kvproxy
