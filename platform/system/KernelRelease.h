// The running kernel's release text ("6.1.0-18-amd64"), for log lines.
#pragma once

#include <string>

namespace platform {

// Empty when it cannot be read.
std::string kernelRelease();

} // namespace platform
