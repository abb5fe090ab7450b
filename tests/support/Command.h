// Runs a program for a test (argument vector, no shell) and captures what it printed.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kvtest {

struct CommandResult {
    int status = -1;    // exit status, or -1 when the program could not run or was killed
    std::string output; // standard output and standard error, interleaved
};

// Runs argv[0] (looked up in PATH) and waits at most `timeout`; a program still running then is
// killed and reported with status -1.
CommandResult runCommand(const std::vector<std::string>& argv,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Runs the program and fails the current test (ADD_FAILURE) when it does not exit with 0.
std::string runOrFail(const std::vector<std::string>& argv);

} // namespace kvtest
