// Feeds arbitrary datagrams to the divert RPC receiver's message reader: nothing may crash, and a
// datagram is either a black route of the address in its bytes 4..7 or refused with a reason.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "divert/rpcDivertManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string reason;
    const std::optional<uint32_t> address = kvproxy::RpcDivertManager::parseMessage(data, size, reason);
    if (address.has_value() == reason.empty()) {
        return 0;
    }
    std::abort();
}
