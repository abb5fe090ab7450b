#include "lwip/PbufBuffer.h"

#include "client/BufferManager.h"
#include "common/FarloLog.h"

namespace kvproxy {

BufferPtr pbufToBuffer(const struct pbuf* p)
{
    if (p == nullptr || p->tot_len == 0) {
        KV_LOG_ERROR("allocate buffer failed pbuffer length is zero");
        return BufferPtr();
    }
    BufferPtr buffer = Singleton<BufferManager>::instance()->allocateSized(p->tot_len);
    buffer->setSize(p->tot_len);
    pbuf_copy_partial(p, buffer->data(), p->tot_len, 0);
    return buffer;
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
