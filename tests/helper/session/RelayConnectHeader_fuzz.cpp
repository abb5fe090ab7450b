// Fuzz target for the connect header, its option walk and the relay's reply: the input is read as
// an option list, as a stream that may start with a header or a reply, and as a control datagram;
// a header written from the input's options must read back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "session/RelayConnectHeader.h"

using namespace kvproxy::relay;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Bytes input(data, size);
    readTunnelOptions(input);
    readControlDatagram(input);

    const ReplyView reply = readConnectReply(input);
    if (reply.status == ReplyView::Status::Accepted && (reply.size != kReplySize || size < kReplySize)) {
        std::abort();
    }
    const ConnectHeaderView header = readConnectHeader(input);
    if (header.status == ConnectHeaderView::Status::Ok &&
        (header.size > size || header.body.size() + kPrefixSize != header.size)) {
        std::abort();
    }

    ConnectFields fields;
    fields.options = input;
    fields.inlineDestination = size % 2 == 0;
    fields.endOfList = size % 3 == 0;
    fields.assignedId = size % 5 == 0 ? kNoAssignedId : static_cast<uint32_t>(size);
    std::vector<uint8_t> out(size + 64);
    const auto written = writeConnectHeader(fields, out);
    if (written) {
        const ConnectHeaderView back = readConnectHeader(Bytes(out.data(), *written));
        if (back.status != ConnectHeaderView::Status::Ok || back.size != *written) {
            std::abort();
        }
    }
    return 0;
}
