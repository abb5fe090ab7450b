// The kind 5 probe datagram (see the header).
#include "ping/multilink/MultiLinkProbe.h"

#include <cstring>

#include "common/BufferException.h"
#include "common/FarloLog.h"
#include "ping/connectivity/ProbeDatagram.h"

namespace kvproxy::multilink {

// Converts a ping line's probes and replies in place and passes completed reads on to its session.
// Sending and receiving use the same scrambling routine, whose key depends on the payload length,
// so both ends must agree on that length. deliverReply unscrambles a read before handing it on,
// and on an error ends the line through cancelLine.
void wrapProbe(const BufferPtr& buffer)
{
    // Checked before anything is changed: prepend throws buffer_headroom itself, but only after
    // the payload would have been scrambled.
    if (buffer->offset() < proxyPing::kProbeHeaderSize) {
        throw BufferException(BufferException::buffer_headroom);
    }
    // Taken before the header is put in front, so it counts the payload alone. For 300 bytes
    // (0x012C) the header ends in 0x01, 0x2C.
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

bool deliverReply(const char* name, const std::weak_ptr<Session>& session, const BufferPtr& buffer,
                  const boost::system::error_code& error, size_t bytes)
{
    if (error) {
        KV_LOG_DEBUG("%s read message failed, error:%u message:%s", name, static_cast<unsigned>(error.value()),
                     error.message().c_str());
        cancelLine(name, session);
        return false;
    }
    // Must precede unwrapReply, which derives the key from the buffer's size.
    buffer->setSize(bytes);
    unwrapReply(buffer);
    const std::shared_ptr<Session> line = session.lock();
    if (!line) {
        return false;
    }
    line->sendToInput(buffer, nullptr, std::string());
    return true;
}

void cancelLine(const char* name, const std::weak_ptr<Session>& session)
{
    const std::shared_ptr<Session> line = session.lock();
    if (!line) {
        return;
    }
    // shared_from_this throws bad_weak_ptr when no shared owner is left; caught here, it does not
    // escape into the completion handler that ended the line.
    try {
        line->cancel();
    } catch (const std::bad_weak_ptr&) {
        KV_LOG_ERROR("%s session is not exist.", name);
    }
}

} // namespace kvproxy::multilink
