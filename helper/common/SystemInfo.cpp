// Random numbers, percentages, DNS server choice and the working directory.
#include "common/SystemInfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <random>
#include <unordered_set>

#include "common/ClientConfigure.h"
#include "tun/ScopedFD.h"

namespace kvproxy {

uint32_t randomU32()
{
    uint32_t seed = 0;
    ScopedFD fd(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (!fd.defined() || read(fd.get(), &seed, sizeof seed) != static_cast<ssize_t>(sizeof seed)) {
        seed = std::random_device{}();
    }
    std::mt19937 generator(seed);
    std::uniform_int_distribution<uint32_t> distribution(0, std::numeric_limits<uint32_t>::max());
    return distribution(generator);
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
        "mirtlake-android", "mirtlake-ios",    "mirtlake-mac", "mirtlake-box",   "mirtlake-plugin",
        "mirtlake-pc",      "corvane-android", "corvane-ios",  "corvane-mac",    "corvane-pc",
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
