// Fuzz target for the hand-over wire forms: the input as a flow header, an action field and a TCP
// bind request; a reply header written over it must read back as written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rpc/RpcHeader.h"

using namespace kvproxy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto header = readRpcHeader(data, size);
    if (header.has_value() != (size >= RpcHeader::kSize)) {
        std::abort();
    }
    const auto action = readRpcAction(data, size);
    if (header && (!action || *action != header->action)) {
        std::abort();
    }
    const auto bind = readRpcTcpBind(data, size);
    if (bind.has_value() != (size >= RpcTcpBind::kMinSize)) {
        std::abort();
    }
    std::vector<uint8_t> copy(data, data + size);
    makeRpcTcpBindResponse(copy.data(), copy.size());
    if (size >= 5 && readRpcAction(copy.data(), copy.size()) != RpcHeader::kTcpBindResponse) {
        std::abort();
    }
    if (header) {
        std::vector<uint8_t> reply(RpcHeader::kSize);
        writeRpcReplyHeader(reply.data(), header->port, header->address, header->gameId);
        const auto back = readRpcHeader(reply.data(), reply.size());
        if (!back || back->action != RpcHeader::kPerDatagram || back->port != header->port ||
            back->address != header->address || back->gameId != header->gameId) {
            std::abort();
        }
    }
    return 0;
}
