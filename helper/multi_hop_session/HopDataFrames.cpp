/*
 * Opens a hop data channel by putting a header before an already encoded option, and judges the
 * answer. Reading keeps no state and consumes nothing, so a stream's caller passes the same front
 * again with more bytes while the answer is incomplete.
 */
#include "multi_hop_session/HopDataFrames.h"

#include "client/BufferManager.h"
#include "multi_hop_session/DataChannelProtocol.pb.h"
#include "multi_hop_session/HopDataHeader.h"
#include "multi_hop_session/prot/hop_wire.h"

namespace kvproxy::hop {

BufferPtr buildDataFrame(const std::string& encodedOption)
{
    // An option of 65535 bytes still fits. One of 65536 would have its length cut to 0 by the cast
    // below.
    if (encodedOption.size() > 0xFFFF) {
        return nullptr;
    }
    BufferPtr frame = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(encodedOption.size()));
    frame->append(encodedOption.data(), encodedOption.size());
    const HopDataHeader header{0, HopDataHeader::kKindFirstFrame, static_cast<uint16_t>(encodedOption.size())};
    // The payload is in place already, so the header goes into the head room and nothing has to be
    // moved.
    encodeHopDataHeader(
        header, std::span<uint8_t, HopDataHeader::kSize>(frame->prepend(HopDataHeader::kSize), HopDataHeader::kSize));
    return frame;
}

DataReply readDataReply(std::span<const uint8_t> bytes)
{
    DataReply reply;
    const HopDataHeaderView view = decodeHopDataHeader(bytes);
    if (view.status == HopDataHeaderView::Status::NotHeader) {
        reply.status = DataReply::Status::NotReply;
        return reply;
    }
    const size_t length = view.header.length;
    // With a length of 10 the reply takes 16 bytes, and 15 are not enough. The returned value
    // still has its initial status, NeedMore.
    if (view.status == HopDataHeaderView::Status::NeedMore || bytes.size() < HopDataHeader::kSize + length) {
        return reply;
    }
    // Set before parsing, so a refused reply also tells how many bytes it occupies.
    reply.size = HopDataHeader::kSize + length;
    DataChannelProtocol::DataAck ack;
    // An answer that does not decode is no acceptance, whatever was read before the fault: a
    // verdict cut short is no verdict.
    if (!ack.ParseFromArray(bytes.data() + HopDataHeader::kSize, static_cast<int>(length))) {
        reply.status = DataReply::Status::Refused;
        return reply;
    }
    // An absent message reads as its default instance, so the code alone cannot tell an explicit
    // success from a missing verdict.
    reply.hasError = ack.has_error_message();
    reply.code = static_cast<uint32_t>(ack.error_message().error_code());
    reply.channelId = ack.data_option().channel_id();
    reply.status =
        reply.hasError && reply.code == kDataSuccess ? DataReply::Status::Accepted : DataReply::Status::Refused;
    return reply;
}

} // namespace kvproxy::hop
