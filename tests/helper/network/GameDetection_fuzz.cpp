// Feeds arbitrary echo replies, as the relay tunnel hands them back, to a game server's delay
// measurement: cut into replies at each 0xFF byte, each is matched against the probes sent; nothing
// may crash or report.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "client/BufferManager.h"
#include "client/EndPointAdapter.h"
#include "network/GameDetection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kvproxy;
    auto io = std::make_shared<boost::asio::io_context>();
    auto destination = std::make_shared<EndPointAdapter>(0xC0000201, 3074, 1, "tunnel", 0, 0);
    bool reported = false;
    auto detection = std::make_shared<GameDetection>(destination, [&](const std::string&) { reported = true; });
    detection->init(io);
    const uint8_t* end = data + size;
    while (data < end) {
        const uint8_t* cut = static_cast<const uint8_t*>(std::memchr(data, 0xFF, static_cast<size_t>(end - data)));
        const uint8_t* replyEnd = cut != nullptr ? cut : end;
        const auto length = static_cast<uint32_t>(replyEnd - data);
        BufferPtr reply = Singleton<BufferManager>::instance()->allocateSized(length);
        if (length > 0) {
            std::memcpy(reply->data(), data, length);
        }
        reply->setSize(length);
        detection->sendMsg(reply, destination);
        data = cut != nullptr ? cut + 1 : end;
    }
    // No probe went out (the detection has no flow): no reply can complete a report.
    if (reported) {
        std::abort();
    }
    detection->close();
    return 0;
}
