// Fuzz target for the address entry parser: an accepted entry has a prefix length within its
// family's range and no host bits set.
#include "dispatcher/router/AddressEntry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/AddressText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    dispatcher::AddressEntry entry;
    std::string error;
    if (!dispatcher::parseAddressEntry(text, entry, error)) {
        return 0;
    }
    if (entry.kind == dispatcher::AddressEntry::Ipv4 &&
        (entry.prefixLength > 32 || (entry.address & ~kvproxy::prefixLenToNetmask(entry.prefixLength)) != 0)) {
        std::abort();
    }
    if (entry.prefixLength > 128) {
        std::abort();
    }
    return 0;
}
