#include "lwip/PbufBuffer.h"

#include <algorithm>
#include <atomic>

#include "client/BufferManager.h"
#include "common/FarloLog.h"

namespace kvproxy {

namespace {

// Room every buffer made here has at least, so that one kept buffer serves a full segment as
// well as an acknowledgement.
constexpr uint32_t kRecycledPayload = 2048;

thread_local BufferPtr t_spare;

} // namespace

BufferPtr pbufToBuffer(const struct pbuf* p)
{
    if (p == nullptr || p->tot_len == 0) {
        KV_LOG_ERROR("allocate buffer failed pbuffer length is zero");
        return BufferPtr();
    }
    BufferPtr buffer;
    if (t_spare && t_spare->capacity() >= BufferManager::kHeadroom + p->tot_len) {
        buffer = std::move(t_spare);
        buffer->initHeadroom(BufferManager::kHeadroom);
    } else {
        buffer = Singleton<BufferManager>::instance()->allocateSized(std::max<uint32_t>(p->tot_len, kRecycledPayload));
    }
    buffer->setSize(p->tot_len);
    pbuf_copy_partial(p, buffer->data(), p->tot_len, 0);
    return buffer;
}

void recycleBuffer(BufferPtr buffer)
{
    if (!buffer || buffer->useCount() != 1) {
        return;
    }
    // Another thread may have dropped its reference just before: see its last use of the bytes.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (!t_spare || t_spare->capacity() < buffer->capacity()) {
        t_spare = std::move(buffer);
    }
}

struct pbuf* bufferToPbuf(const BufferPtr& buffer)
{
    if (!buffer || buffer->empty()) {
        KV_LOG_ERROR("allocate pbuffer failed buffer size is zero");
        return nullptr;
    }
    const size_t size = buffer->size();
    // One IP datagram carries at most 65535 bytes; a longer buffer would be cut by the 16-bit length.
    if (size > 0xFFFF) {
        KV_LOG_ERROR("pbuf_alloc size:%u failed ", static_cast<unsigned>(size));
        return nullptr;
    }
    struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(size), PBUF_POOL);
    if (p == nullptr) {
        KV_LOG_ERROR("pbuf_alloc size:%u failed ", static_cast<unsigned>(size));
        return nullptr;
    }
    if (pbuf_take(p, buffer->data(), static_cast<u16_t>(size)) != ERR_OK) {
        KV_LOG_ERROR("write data to pbuffer size:%u failed", static_cast<unsigned>(size));
        pbuf_free(p);
        return nullptr;
    }
    return p;
}

} // namespace kvproxy
