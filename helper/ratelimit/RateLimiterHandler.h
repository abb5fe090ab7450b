// One relay tunnel's share of the engine-wide rate limit: every packet toward the relay is paid
// from the upload bucket, every packet from it from the download bucket (both taken from the
// manager when the handler is made). A TCP tunnel's packet that the bucket cannot pay for waits
// and is retried every 16 ticks until it can; later packets of that direction wait behind it, so
// the stream keeps its order. A datagram tunnel's packet is dropped instead. Engine thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "common/AsioTimer.h"
#include "common/BufferAllocatedType.h"
#include "ratelimit/TokenBucket.h"

namespace kvproxy {

class EndPointAdapter;

class RateLimiterHandler : public std::enable_shared_from_this<RateLimiterHandler> {
public:
    using Callback = std::function<void(const BufferPtr&)>;

    // Ticks between two tries of a waiting packet.
    static constexpr uint32_t kRetryTicks = 16;

    // `protocol` 6 keeps the callbacks (each with a retry timer); any other protocol keeps none.
    RateLimiterHandler(boost::asio::io_context& io, int protocol, Callback upload, Callback download);

    // The handler a relay tunnel of this flow makes when it connects: only when the start asked for
    // a total rate limit (the manager's total limit is not 0) and for flows that go through a
    // tunnel; none otherwise.
    static std::shared_ptr<RateLimiterHandler> forTunnel(boost::asio::io_context& io, const EndPointAdapter& flow,
                                                         Callback upload = {}, Callback download = {});

    // True: send the packet now. False: it waits for the upload callback (TCP) or is dropped.
    bool checkUpload(const BufferPtr& packet);
    // True: go on now. False: the download callback gets the buffer (size 0) once `bytes` are
    // paid for (TCP), or the data is dropped.
    bool checkDownload(uint32_t bytes, const BufferPtr& buffer);
    // Ends every wait and limits nothing from here on; nothing that waited is sent.
    void release();
    // Upload packets wait for the bucket (a half-close must wait for them too).
    bool uploadWaiting() const { return !m_upload.waiting.empty(); }

private:
    struct Direction {
        std::shared_ptr<TokenBucket> bucket;
        std::shared_ptr<AsioTimer> timer;
        Callback callback;
        // Packets that wait, with the bytes each costs (the packet's size for uploads).
        std::deque<std::pair<uint64_t, BufferPtr>> waiting;
        bool upload = false;
    };

    bool check(Direction& direction, uint64_t bytes, const BufferPtr& buffer);
    void armRetry(Direction& direction);
    void retry(Direction& direction);

    Direction m_upload;
    Direction m_download;
};

} // namespace kvproxy
