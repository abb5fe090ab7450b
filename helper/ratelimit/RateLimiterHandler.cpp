// Paying a tunnel's packets from the shared buckets, and the retries of TCP packets that wait.
#include "ratelimit/RateLimiterHandler.h"

#include "client/EndPointAdapter.h"
#include "ratelimit/RateLimiterManager.h"

namespace kvproxy {

namespace {

// Charges each packet to its direction's bucket and queues the TCP packets that the bucket cannot
// pay for. checkUpload and checkDownload both end in check, which pays, queues or refuses. The
// first queued packet arms the timer; retry then pays from the front of the queue and hands paid
// packets to the callback, until the bucket runs short and the timer is armed again. The handler
// must be owned by a shared pointer, because the timer's wait takes shared_from_this.
constexpr int kTcp = 6;

} // namespace

RateLimiterHandler::RateLimiterHandler(boost::asio::io_context& io, int protocol, Callback upload, Callback download)
{
    m_upload.upload = true;
    if (protocol == kTcp) {
        for (auto [direction, callback] : {std::pair{&m_upload, &upload}, std::pair{&m_download, &download}}) {
            if (*callback) {
                direction->callback = std::move(*callback);
                direction->timer = std::make_shared<AsioTimer>(io);
            }
        }
    }
    // The bucket pointers are copied once. A later setLimit or clear on the manager does not reach
    // this handler, and a direction that has no bucket now stays unlimited.
    RateLimiterManager* manager = Singleton<RateLimiterManager>::instance();
    m_upload.bucket = manager->upload();
    m_download.bucket = manager->download();
}

std::shared_ptr<RateLimiterHandler> RateLimiterHandler::forTunnel(boost::asio::io_context& io,
                                                                  const EndPointAdapter& flow, Callback upload,
                                                                  Callback download)
{
    if (Singleton<RateLimiterManager>::instance()->totalLimit() == 0 || !flow.goesThroughTunnel()) {
        return nullptr;
    }
    return std::make_shared<RateLimiterHandler>(io, flow.transportProtocol(), std::move(upload), std::move(download));
}

bool RateLimiterHandler::checkUpload(const BufferPtr& packet)
{
    return check(m_upload, packet ? packet->size() : 0, packet);
}

bool RateLimiterHandler::checkDownload(uint32_t bytes, const BufferPtr& buffer)
{
    return check(m_download, bytes, buffer);
}

bool RateLimiterHandler::check(Direction& direction, uint64_t bytes, const BufferPtr& buffer)
{
    if (!direction.bucket) {
        return true;
    }
    // A packet never passes one that waits: the stream keeps its order.
    if (direction.waiting.empty() && direction.bucket->consume(bytes)) {
        return true;
    }
    if (!direction.callback || !direction.timer) {
        return false;
    }
    // With 2000 bytes in the bucket, a packet of 3000 waits here; one of 500 that follows waits
    // too, although the bucket could pay for it.
    direction.waiting.emplace_back(bytes, buffer);
    // Only the first waiting packet arms the timer, since one retry works through the whole queue.
    if (direction.waiting.size() == 1) {
        armRetry(direction);
    }
    return false;
}

void RateLimiterHandler::armRetry(Direction& direction)
{
    std::shared_ptr<AsioTimer> timer = direction.timer;
    if (!timer || timer->isHalted()) {
        return;
    }
    timer->expires_after(AsioClock::duration(kRetryTicks));
    const bool upload = direction.upload;
    // The pending wait owns the handler, so the handler outlives a tunnel that lets go of it
    // before the timer fires.
    timer->async_wait([self = shared_from_this(), upload](const boost::system::error_code& error) {
        if (!error) {
            self->retry(upload ? self->m_upload : self->m_download);
        }
    });
}

void RateLimiterHandler::retry(Direction& direction)
{
    while (!direction.waiting.empty()) {
        if (!direction.bucket) {
            direction.waiting.clear(); // released meanwhile
            return;
        }
        auto& [bytes, buffer] = direction.waiting.front();
        // An upload pays for what the packet holds now; a download for the bytes it was given.
        const uint64_t cost = direction.upload && buffer ? buffer->size() : bytes;
        if (!direction.bucket->consume(cost)) {
            armRetry(direction);
            return;
        }
        // buffer refers into the queue's front element, so it is moved out before pop_front
        // destroys that element.
        BufferPtr paid = std::move(buffer);
        direction.waiting.pop_front();
        if (!direction.upload && paid) {
            paid->setSize(0); // ready for the next read
        }
        // The callback may release the handler; a copy keeps it callable meanwhile.
        Callback callback = direction.callback;
        if (callback) {
            callback(paid);
        }
    }
}

void RateLimiterHandler::release()
{
    for (Direction* direction : {&m_upload, &m_download}) {
        if (direction->timer) {
            direction->timer->halt();
            direction->timer.reset();
        }
        // Without a bucket, check answers true before it looks at the callback or the timer.
        direction->bucket.reset();
        direction->callback = nullptr;
        direction->waiting.clear();
    }
}

} // namespace kvproxy
