// The coverage control command: a game-operations text of the form
// {"coverage": {"operation": "start" | "stop" | "flush", "gcov_prefix": "..."}} is recognised,
// checked and answered here; any other text goes on to the game-operations handling.
#pragma once

#include <cstdint>
#include <string>

namespace kvproxy {

enum CoverageCode : uint32_t {
    CoverageNotACommand = 0, // the caller goes on with the text
    CoverageStarted = 1,
    CoverageStopped = 2,
    CoverageFlushed = 3,
    CoverageUnsupported = 4,
};

// Runs on the caller's thread. Every result but CoverageNotACommand means the text was consumed.
uint32_t handleCoverageCommand(const std::string& json);

} // namespace kvproxy
