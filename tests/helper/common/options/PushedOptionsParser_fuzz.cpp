// Feeds arbitrary text to the pushed-option parser: it must return a list or throw option_error,
// and every option it returns must have a name and be reachable through the index.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/options/OptionList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const kvproxy::OptionList list = kvproxy::OptionList::fromPushedOptions(text);
        for (size_t i = 0; i < list.size(); ++i) {
            const kvproxy::Option& option = list[i];
            if (option.size() == 0 || list.getIndexPtr(option.name()) == nullptr) {
                std::abort();
            }
            option.render();
            option.errRef();
        }
    } catch (const kvproxy::option_error&) {
    }
    return 0;
}
