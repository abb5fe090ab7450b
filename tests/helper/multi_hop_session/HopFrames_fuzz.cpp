// Fuzz target for the hop control channel's reader: the input arrives as a stream in pieces of
// varying size; every frame cut out of it must lie within what was received, and every encrypted
// body goes through the decryption and, when it decrypts, the message readers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "multi_hop_session/ControlChannelProtocol.pb.h"
#include "multi_hop_session/HopFrames.h"

using namespace kvproxy::hop;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const CipherKey key = CipherKey::builtIn();
    FrameStream stream;
    size_t at = 0;
    size_t piece = size == 0 ? 1 : data[0] % 7 + 1;
    while (at < size) {
        const size_t n = std::min(piece, size - at);
        stream.append(data + at, n);
        at += n;
        for (FrameView view = stream.front(); view.status == FrameView::Status::Frame; view = stream.front()) {
            if (view.size > stream.size() || view.size != kFrameHeaderSize + view.bodyLength) {
                std::abort();
            }
            const std::optional<std::string> plain = decryptBody(key, stream.body(view));
            if (plain) {
                ControlChannelProtocol::ConnectAck ack;
                ControlChannelProtocol::Push push;
                ControlChannelProtocol::PushAck pushAck;
                (void)ack.ParseFromString(*plain);
                (void)push.ParseFromString(*plain);
                (void)pushAck.ParseFromString(*plain);
            }
            stream.pop(view);
        }
        if (stream.front().status == FrameView::Status::Bad) {
            stream.clear();
        }
        piece = piece % 13 + 1;
    }
    return 0;
}
