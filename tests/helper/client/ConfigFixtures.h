// Shared by the configuration tests: reading fixture documents and the logger's lines with their
// levels ("error: text").
#pragma once

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/JsonDocument.h"
#include "support/LogCapture.h"
#include "support/TestPaths.h"

namespace kvtest {

inline std::string readFixture(const std::string& relativePath)
{
    const std::string path = std::string(kvtest::testSourceDir()) + "/helper/client/fixtures/" + relativePath;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "[date time] [proxy] [level] message\n" -> "level: message".
inline std::vector<std::string> levelledLines(const LogCapture& capture)
{
    std::vector<std::string> result;
    std::istringstream lines(capture.text());
    std::string line;
    while (std::getline(lines, line)) {
        const size_t levelStart = line.find("] [", line.find("] [") + 3);
        if (levelStart == std::string::npos) {
            result.push_back(line);
            continue;
        }
        const size_t levelEnd = line.find("] ", levelStart + 3);
        result.push_back(line.substr(levelStart + 3, levelEnd - levelStart - 3) + ": " + line.substr(levelEnd + 2));
    }
    return result;
}

} // namespace kvtest
