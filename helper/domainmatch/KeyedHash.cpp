// SipHash-1-3 (Aumasson and Bernstein) with a per-process key.
#include "domainmatch/KeyedHash.h"

#include "platform/hash/SipHash.h"

#include <sys/random.h>

#include <chrono>
#include <random>

namespace Router {

namespace {

using Key = platform::SipKey;

Key drawKey()
{
    Key key;
    uint64_t words[2] = {0, 0};
    if (getrandom(words, sizeof(words), 0) == static_cast<ssize_t>(sizeof(words))) {
        key.k0 = words[0];
        key.k1 = words[1];
        return key;
    }
    // No entropy device at all: still no key anyone knows in advance.
    std::random_device device;
    const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    key.k0 = (uint64_t{device()} << 32 | device()) ^ now;
    key.k1 = (uint64_t{device()} << 32 | device()) ^ (now << 17);
    return key;
}

const Key& processKey()
{
    static const Key key = drawKey();
    return key;
}

} // namespace

uint64_t KeyedHash(std::string_view text)
{
    return platform::sipHash(processKey(), text.data(), text.size(), 1, 3);
}

} // namespace Router
