// The resolver file reader against arbitrary bytes, and the writer's promise: what it writes
// reads back as the settings it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/store/ResolvConf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const platform::ResolverSettings settings = platform::parseResolvConf(text);
    const std::optional<std::string> rendered = platform::renderResolvConf(text, settings);
    if (rendered) {
        const platform::ResolverSettings again = platform::parseResolvConf(*rendered);
        if (again.searchDomains != settings.searchDomains || again.servers.size() != settings.servers.size()) {
            std::abort();
        }
    }
    return 0;
}
