// Reply layout: 0x29, request bytes 9-12, request bytes 1-8, 0x01, then per request type 0x02 at
// 14 and 0x01 at 26 (type 1, 29 bytes) or zeros (type 0, 27 bytes).
#include "dispatcher/proxy/CodAreaReply.h"

#include <cstring>

#include "common/FarloLog.h"

namespace dispatcher {
namespace {

constexpr size_t kReplyRoom = 100;
constexpr size_t kRequestMinSize = 18;

} // namespace

PacketBufferPtr buildCodAreaReply(const PacketBufferPtr& request)
{
    if (!request || request->size() < kRequestMinSize) {
        KV_LOG_DEBUG("cod request too short: %zu", request ? request->size() : size_t{0});
        return nullptr;
    }
    const uint8_t* in = request->data();
    const uint8_t type = in[17];
    if (type != 0 && type != 1) {
        KV_LOG_ERROR("cod request error:%x", type);
        return nullptr;
    }
    PacketBufferPtr reply = allocatePacketBuffer(kReplyRoom);
    uint8_t* out = reply->data();
    std::memset(out, 0, kReplyRoom);
    out[0] = 0x29;
    std::memcpy(out + 1, in + 9, 4);
    std::memcpy(out + 5, in + 1, 8);
    out[13] = 0x01;
    if (type == 1) {
        out[14] = 0x02;
        out[26] = 0x01;
        reply->setSize(29);
    } else {
        reply->setSize(27);
    }
    return reply;
}

} // namespace dispatcher
