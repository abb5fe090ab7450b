// ClientHello reading with any bytes: it must stay within them and never report more.
#include <cstdint>
#include <string>

#include "http/TlsClientHello.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const kvproxy::TlsHelloParse parse = kvproxy::parseClientHello(bytes);
    if (parse.serverName.size() > bytes.size()) {
        __builtin_trap();
    }
    return 0;
}
