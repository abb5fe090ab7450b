#include "udptunnel/udpTunnelUtils.h"

#include <array>
#include <cstring>
#include <exception>

#include "client/BufferManager.h"
#include "common/FarloLog.h"
#include "multi_hop_session/HopDataFrames.h"
#include "multi_hop_session/HopDataHeader.h"
#include "multi_hop_session/prot/hop_wire.h"

namespace kvproxy::udpTunnelUtils {

namespace {

// The rows of the multi-link datagram shapes, in the order they are tried: the flag bits a row
// needs, the tunnel id's position, and the smallest datagram in which an id already present can
// be overwritten (position + 2) or a new one inserted (position).
struct Row {
    uint8_t bits;
    size_t position;
};
constexpr std::array<Row, 8> kRows = {
    {{0x62, 25}, {0x60, 13}, {0x42, 23}, {0x40, 11}, {0x22, 21}, {0x20, 9}, {0x02, 19}, {0x00, 7}}};

uint16_t read16(const uint8_t* bytes)
{
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

BufferPtr copyOf(const uint8_t* bytes, size_t size)
{
    BufferPtr copy = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(size));
    copy->append(bytes, size);
    return copy;
}

BufferPtr overwrite(const BufferPtr& datagram, size_t position, uint16_t id)
{
    uint8_t* bytes = datagram->data();
    bytes[position] = static_cast<uint8_t>(id >> 8);
    bytes[position + 1] = static_cast<uint8_t>(id);
    return copyOf(bytes, datagram->size());
}

BufferPtr insert(const BufferPtr& datagram, size_t position, uint16_t id)
{
    const uint8_t* bytes = datagram->data();
    const size_t size = datagram->size();
    BufferPtr out = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(size + 2));
    out->append(bytes, position);
    out->data()[0] |= 0x01;
    const uint8_t idBytes[2] = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    out->append(idBytes, 2);
    out->append(bytes + position, size - position);
    return out;
}

// The tunnel id's position in a probe-shaped datagram, 0 when none applies. `extra` is 2 when
// the id is already there (overwrite or read) and 0 when it is to be inserted.
size_t probePosition(const uint8_t* bytes, size_t size, size_t extra)
{
    const uint8_t second = bytes[1];
    if ((second & 0x80) != 0 && size >= 3 + extra) {
        return 3;
    }
    if ((second & 0x60) != 0 && size >= 2 + extra) {
        return 2;
    }
    return 0;
}

size_t dataPosition(uint8_t flag, size_t size, size_t extra)
{
    for (const Row& row : kRows) {
        if ((flag & row.bits) == row.bits && size >= row.position + extra) {
            return row.position;
        }
    }
    return 0;
}

// The shared test of isNegotiationAccepted and isCloseRequest: a whole DataAck behind a hop data
// header at the buffer's front.
hop::DataReply judge(const BufferPtr& buffer)
{
    if (!buffer || buffer->size() < HopDataHeader::kSize) {
        return {};
    }
    return hop::readDataReply({buffer->data(), buffer->size()});
}

} // namespace

BufferPtr buildControlPacket(const std::string& payload)
{
    return hop::buildDataFrame(payload);
}

bool isNegotiationAccepted(const BufferPtr& buffer)
{
    const hop::DataReply reply = judge(buffer);
    return reply.status == hop::DataReply::Status::Accepted;
}

bool isCloseRequest(const BufferPtr& buffer)
{
    const hop::DataReply reply = judge(buffer);
    if (reply.status != hop::DataReply::Status::Refused) {
        return false;
    }
    buffer->advance(HopDataHeader::kSize);
    return reply.hasError && reply.code == hop::kDataClose;
}

BufferPtr buildKeepAlive(uint32_t now)
{
    try {
        // Every byte is written: the reserved byte goes out as 0, never as what the buffer held.
        const uint8_t packet[kKeepAliveSize] = {0x8C,
                                                0x80,
                                                0,
                                                static_cast<uint8_t>(now >> 24),
                                                static_cast<uint8_t>(now >> 16),
                                                static_cast<uint8_t>(now >> 8),
                                                static_cast<uint8_t>(now)};
        return copyOf(packet, sizeof(packet));
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool parseKeepAliveEcho(const BufferPtr& buffer, uint32_t& sendTime)
{
    if (!buffer || buffer->size() < kKeepAliveSize) {
        return false;
    }
    const uint8_t* bytes = buffer->data();
    if ((bytes[0] & 0x04) == 0 || (bytes[1] & 0x80) == 0) {
        return false;
    }
    sendTime = (static_cast<uint32_t>(bytes[3]) << 24) | (static_cast<uint32_t>(bytes[4]) << 16) |
               (static_cast<uint32_t>(bytes[5]) << 8) | bytes[6];
    return true;
}

BufferPtr setID(const BufferPtr& datagram, uint16_t tunnelId)
{
    if (!datagram || datagram->size() < 2) {
        return nullptr;
    }
    try {
        const uint8_t* bytes = datagram->data();
        const size_t size = datagram->size();
        const uint8_t flag = bytes[0];
        if (flag == 0) {
            // A connect message: a hop data header and at least one byte of its option.
            if (size <= HopDataHeader::kSize ||
                decodeHopDataHeader({bytes, size}).status != HopDataHeaderView::Status::Header) {
                return nullptr;
            }
            BufferPtr out =
                Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(size + kWrapHeaderSize));
            // The reserved bytes go out as zeros, never as what the fresh buffer held.
            const uint8_t header[kWrapHeaderSize] = {
                kWrapFlag, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(tunnelId >> 8), static_cast<uint8_t>(tunnelId)};
            out->append(header, sizeof(header));
            out->append(bytes, size);
            return out;
        }
        if ((flag & 0x05) == 0x05) {
            if (const size_t position = probePosition(bytes, size, 2)) {
                return overwrite(datagram, position, tunnelId);
            }
        }
        // A data flag carrying the wrap bits would be read back as a wrapped datagram and lose its
        // first bytes: such a datagram has no place for the id and is not sent.
        const bool readAsWrapped = ((flag | 0x01) & kWrapFlag) == kWrapFlag && size + 2 >= kWrapHeaderSize;
        if ((flag & 0x81) == 0x81 && !readAsWrapped) {
            if (const size_t position = dataPosition(flag, size, 2)) {
                return overwrite(datagram, position, tunnelId);
            }
        }
        if ((flag & 0x05) == 0x04) {
            if (const size_t position = probePosition(bytes, size, 0)) {
                return insert(datagram, position, tunnelId);
            }
        }
        if ((flag & 0x80) != 0 && !readAsWrapped) {
            if (const size_t position = dataPosition(flag, size, 0)) {
                return insert(datagram, position, tunnelId);
            }
        }
    } catch (const std::exception&) {
        return nullptr;
    }
    return nullptr;
}

BufferPtr getID(BufferPtr& buffer, uint16_t& tunnelId, bool& wrapped)
{
    wrapped = false;
    if (!buffer || buffer->size() < 2) {
        return nullptr;
    }
    const uint8_t* bytes = buffer->data();
    const size_t size = buffer->size();
    const uint8_t flag = bytes[0];
    // The probe shape first: a tunnelled probe's flag (0x8D) also has the wrap bits 7, 3 and 0,
    // and read as wrapped it would lose its first 9 bytes.
    if ((flag & 0x05) == 0x05) {
        if (const size_t position = probePosition(bytes, size, 2)) {
            tunnelId = read16(bytes + position);
            return std::move(buffer);
        }
    }
    if ((flag & kWrapFlag) == kWrapFlag && size >= kWrapHeaderSize) {
        try {
            tunnelId = read16(bytes + 7);
            KV_LOG_DEBUG("udpTunnelUtils::getID Control tunnel id : %d ", static_cast<int>(tunnelId));
            wrapped = true;
            return copyOf(bytes + kWrapHeaderSize, size - kWrapHeaderSize);
        } catch (const std::exception&) {
            wrapped = false;
            return nullptr;
        }
    }
    if ((flag & 0x81) == 0x81) {
        if (const size_t position = dataPosition(flag, size, 2)) {
            tunnelId = read16(bytes + position);
            return std::move(buffer);
        }
    }
    return nullptr;
}

} // namespace kvproxy::udpTunnelUtils
