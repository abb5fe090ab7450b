#include "multi_hop_session/HopDataFrames.h"

#include <cstring>

#include "client/BufferManager.h"
#include "multi_hop_session/DataChannelProtocol.pb.h"
#include "multi_hop_session/prot/hop_wire.h"

namespace kvproxy::hop {

BufferPtr buildDataFrame(const std::string& encodedOption)
{
    if (encodedOption.size() > 0xFFFF) {
        return nullptr;
    }
    BufferPtr frame = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(encodedOption.size()));
    frame->append(encodedOption.data(), encodedOption.size());
    const uint8_t header[kDataHeaderSize] = {0,
                                             kDataMagic[0],
                                             kDataMagic[1],
                                             kDataKindFirstFrame,
                                             static_cast<uint8_t>(encodedOption.size() >> 8),
                                             static_cast<uint8_t>(encodedOption.size() & 0xFF)};
    std::memcpy(frame->prepend(sizeof(header)), header, sizeof(header));
    return frame;
}

DataReply readDataReply(std::span<const uint8_t> bytes)
{
    DataReply reply;
    const uint8_t expected[3] = {0, kDataMagic[0], kDataMagic[1]};
    for (size_t i = 0; i < 3 && i < bytes.size(); ++i) {
        if (bytes[i] != expected[i]) {
            reply.status = DataReply::Status::NotReply;
            return reply;
        }
    }
    if (bytes.size() < kDataHeaderSize) {
        return reply;
    }
    const size_t length = (static_cast<size_t>(bytes[4]) << 8) | bytes[5];
    if (bytes.size() < kDataHeaderSize + length) {
        return reply;
    }
    reply.size = kDataHeaderSize + length;
    DataChannelProtocol::DataAck ack;
    // An answer that does not decode is no acceptance, whatever was read before the fault: a
    // verdict cut short is no verdict.
    if (!ack.ParseFromArray(bytes.data() + kDataHeaderSize, static_cast<int>(length))) {
        reply.status = DataReply::Status::Refused;
        return reply;
    }
    reply.hasError = ack.has_error_message();
    reply.code = static_cast<uint32_t>(ack.error_message().error_code());
    reply.channelId = ack.data_option().channel_id();
    reply.status =
        reply.hasError && reply.code == kDataSuccess ? DataReply::Status::Accepted : DataReply::Status::Refused;
    return reply;
}

} // namespace kvproxy::hop
