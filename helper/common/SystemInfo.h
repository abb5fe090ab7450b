// Small process and system helpers: random numbers, percentages, the default public DNS server
// for the product line, the working directory.
#pragma once

#include <cstdint>
#include <string>

namespace kvproxy {

// Four bytes of the kernel's random generator; nothing is shared between calls.
uint32_t randomU32();
// part / whole in percent, rounded half away from zero; 0 when whole is 0.
int32_t percentOf(int32_t part, int32_t whole);
// "8.8.8.8" for the product line types of the client-type set, else "119.29.29.29".
std::string defaultDnsServerFor(const std::string& productLineType);
// defaultDnsServerFor the configured product line type.
std::string getDefaultDnsServer();
// Always true: no process list is consulted.
bool isProcessRunning(const std::string& name);
// The working directory, or empty text.
std::string getCurrentDirectory();

} // namespace kvproxy
