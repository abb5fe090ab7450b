// Fuzz target for the readers of the relay's protocol-buffer messages: the input is decoded as
// each message the engine reads (and re-encoded when it decodes), as a data channel reply, and as
// a hop data header (which encodes back to the bytes it was read from).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "multi_hop_session/ControlChannelProtocol.pb.h"
#include "multi_hop_session/DataChannelProtocol.pb.h"
#include "multi_hop_session/HopDataFrames.h"
#include "multi_hop_session/HopDataHeader.h"

using namespace kvproxy;

template <typename Message> void roundTrip(const uint8_t* data, size_t size)
{
    Message message;
    if (message.ParseFromArray(data, static_cast<int>(size))) {
        Message again;
        if (!again.ParseFromString(message.SerializeAsString())) {
            std::abort();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    roundTrip<ControlChannelProtocol::ConnectAck>(data, size);
    roundTrip<ControlChannelProtocol::Push>(data, size);
    roundTrip<ControlChannelProtocol::PushAck>(data, size);
    roundTrip<ControlChannelProtocol::Connect>(data, size);
    roundTrip<DataChannelProtocol::DataAck>(data, size);
    roundTrip<DataChannelProtocol::DataOption>(data, size);
    const hop::DataReply reply = hop::readDataReply({data, size});
    if (reply.status == hop::DataReply::Status::Accepted && reply.size > size) {
        std::abort();
    }
    const HopDataHeaderView view = decodeHopDataHeader({data, size});
    if (view.status == HopDataHeaderView::Status::Header) {
        uint8_t again[HopDataHeader::kSize];
        encodeHopDataHeader(view.header, again);
        if (std::memcmp(again, data, sizeof(again)) != 0) {
            std::abort();
        }
    } else if (view.status == HopDataHeaderView::Status::NeedMore && size >= HopDataHeader::kSize) {
        std::abort();
    }
    return 0;
}
