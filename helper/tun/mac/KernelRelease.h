// The kernel release as three numbers (major, minor, build), for the DNS settings' log lines.
#pragma once

#include <string>

namespace kvproxy {

struct KernelRelease {
    int major = -1;
    int minor = -1;
    int build = -1;

    // From a release text such as "6.1.0-18-amd64": the first three dot-separated items, each a
    // decimal number with an optional leading '-'; an item with anything else stays -1. Pure.
    static KernelRelease parse(const std::string& text);
    // The running kernel's.
    static KernelRelease current();
    // "major.minor.build".
    std::string describe() const;
};

} // namespace kvproxy
