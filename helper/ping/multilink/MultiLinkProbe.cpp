// The kind 5 probe datagram (see the header).
#include "ping/multilink/MultiLinkProbe.h"

#include <cstring>

#include "common/BufferException.h"
#include "ping/connectivity/ProbeDatagram.h"

namespace kvproxy::multilink {

void wrapProbe(const BufferPtr& buffer)
{
    // Checked before anything is changed: prepend throws buffer_headroom itself, but only after
    // the payload would have been scrambled.
    if (buffer->offset() < proxyPing::kProbeHeaderSize) {
        throw BufferException(BufferException::buffer_headroom);
    }
    const auto length = static_cast<uint16_t>(buffer->size());
    const proxyPing::ProbeIdentity identity;
    proxyPing::scrambleProbe(kProbeKind, length, buffer->data(), buffer->size(), identity);
    const uint8_t header[proxyPing::kProbeHeaderSize] = {
        0x00, 0x6E, 0x5D, kProbeKind, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    std::memcpy(buffer->prepend(sizeof header), header, sizeof header);
}

void unwrapReply(const BufferPtr& buffer)
{
    const proxyPing::ProbeIdentity identity;
    proxyPing::scrambleProbe(kProbeKind, static_cast<uint16_t>(buffer->size()), buffer->data(), buffer->size(),
                             identity);
}

} // namespace kvproxy::multilink
