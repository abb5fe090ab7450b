// Fuzz target for the VPN mode's package readers: the input as a received package, read by every
// reader the control manager calls on it.
#include <cstddef>
#include <cstdint>

#include "client/BufferManager.h"
#include "vpn/VpnMessage.h"

using namespace kvproxy;

namespace {

BufferPtr packageOf(const uint8_t* data, size_t size)
{
    BufferPtr buffer = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(size));
    buffer->append(data, size);
    return buffer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VpnMessage::packageType(packageOf(data, size));
    VpnMessage::controlType(packageOf(data, size));
    VpnMessage::dataHeader(packageOf(data, size));
    VpnMessage::parseAuthAck(packageOf(data, size));
    BufferPtr push = packageOf(data, size);
    VpnMessage::parsePushType(push);
    VpnMessage::parseVip(push);
    VpnMessage::parseStatus(push);
    VpnMessage::parseErrorCode(push);
    VpnMessage::parseLogoutAck(packageOf(data, size));
    if (size >= 24) {
        VpnMessage::checkValue(data, size, 24, static_cast<uint32_t>(size));
    }
    return 0;
}
