// Random numbers, percentages, DNS server choice and the working directory.
#include "common/SystemInfo.h"

#include <sys/random.h>
#include <unistd.h>

#include <cmath>
#include <random>
#include <unordered_set>

#include "common/ClientConfigure.h"

namespace kvproxy {

uint32_t randomU32()
{
    uint32_t value = 0;
    // The kernel's generator, without a file descriptor per call; a short read (only before the
    // pool is seeded at boot) falls back to the C++ library's device.
    if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
        value = std::random_device{}();
    }
    return value;
}

int32_t percentOf(int32_t part, int32_t whole)
{
    if (whole == 0) {
        return 0;
    }
    const float ratio = static_cast<float>(part) / static_cast<float>(whole) * 100.0f;
    return static_cast<int32_t>(std::lround(ratio));
}

std::string defaultDnsServerFor(const std::string& productLineType)
{
    static const std::unordered_set<std::string> kClientTypes{
        "mirtlake-android", "mirtlake-ios",    "mirtlake-mac", "mirtlake-box", "mirtlake-plugin",
        "mirtlake-pc",      "corvane-android", "corvane-ios",  "corvane-mac",  "corvane-pc",
    };
    return kClientTypes.count(productLineType) != 0 ? "8.8.8.8" : "119.29.29.29";
}

std::string getDefaultDnsServer()
{
    return defaultDnsServerFor(Singleton<ClientConfigure>::instance()->defaultConfig().m_productLineType);
}

bool isProcessRunning(const std::string&)
{
    return true;
}

std::string getCurrentDirectory()
{
    char buffer[2048];
    if (getcwd(buffer, sizeof buffer) == nullptr) {
        return "";
    }
    return buffer;
}

} // namespace kvproxy
