#include "lwip/PbufBuffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "client/BufferManager.h"
#include "common/FarloLog.h"
#include "lwip/block_pool.h"

namespace kvproxy {

namespace {

// Room every buffer made here has at least, so that one kept buffer serves a full segment as
// well as an acknowledgement.
constexpr uint32_t kRecycledPayload = 2048;

thread_local BufferPtr t_spare;

// Room behind the packet beyond its headers, so that a payload handed over in place has at
// least the tail room a copy by pbufToBuffer has (IPv4 and TCP headers, options included).
constexpr size_t kMaxInputHeaders = 120;

// The two sizes of input buffers: a packet of the link's size, and the largest packet (a large TCP
// segment read from a device with offloads).
constexpr size_t kSmallInput = BufferManager::kHeadroom + kRecycledPayload + kMaxInputHeaders;
constexpr size_t kLargeInput = BufferManager::kHeadroom + 0xFFFF + kMaxInputHeaders;
// Arrays kept per thread for the next packets, of each size.
constexpr size_t kPoolDepth = 64;

class InputPacketBuffer;

// What input buffers whose last holder let go leave for the next packets of the thread: their
// arrays, by size, so a steady flow of packets allocates nothing (the objects' memory comes from
// the stack's per-thread blocks, block_pool.h).
struct InputPool {
    InputPool() { alive = true; }
    ~InputPool() { alive = false; }

    std::vector<BufferAllocatedType> small;
    std::vector<BufferAllocatedType> large;
    // False once the thread's pool went (a buffer let go later frees what it has).
    static thread_local bool alive;
};

thread_local bool InputPool::alive = false;
thread_local InputPool t_pool;

// An engine buffer with the stack's pbuf for its bytes built in. The pbuf holds a reference to
// the buffer from packetToPbuf until the stack frees it, so the buffer never goes while the stack
// reads it, and its bytes stay until the last holder, stack or output, lets go; then its array
// and its memory go back to the pool of the thread that lets go.
class InputPacketBuffer final : public BufferAllocatedType {
public:
    explicit InputPacketBuffer(BufferAllocatedType&& storage) : BufferAllocatedType(std::move(storage))
    {
        m_pbuf.owner = this;
    }
    ~InputPacketBuffer() override
    {
        if (!InputPool::alive) {
            return;
        }
        std::vector<BufferAllocatedType>& shelf = capacity() == kLargeInput ? t_pool.large : t_pool.small;
        if (shelf.size() < kPoolDepth && (capacity() == kLargeInput || capacity() == kSmallInput)) {
            shelf.emplace_back(std::move(static_cast<BufferAllocatedType&>(*this)));
        }
    }

    static void* operator new(size_t size)
    {
        void* block = lwippool::take(size);
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        return block;
    }
    static void operator delete(void* block) { lwippool::give(block); }

    // A buffer of `capacity` (kSmallInput or kLargeInput) with an array from the pool when it has one.
    static RCPtr<InputPacketBuffer> make(size_t capacity)
    {
        std::vector<BufferAllocatedType>& shelf = capacity == kLargeInput ? t_pool.large : t_pool.small;
        if (shelf.empty()) {
            return makeRc<InputPacketBuffer>(BufferAllocatedType(capacity, 0));
        }
        RCPtr<InputPacketBuffer> buffer = makeRc<InputPacketBuffer>(std::move(shelf.back()));
        shelf.pop_back();
        return buffer;
    }

    // The packet's bytes behind the head room, and the pbuf over them; the pbuf's reference is taken.
    struct pbuf* fill(const uint8_t* data, u16_t size)
    {
        initHeadroom(BufferManager::kHeadroom);
        setSize(size);
        std::memcpy(this->data(), data, size);
        m_pbuf.handedOver = false;
        m_pbuf.custom.custom_free_function = &InputPacketBuffer::freePbuf;
        struct pbuf* p = pbuf_alloced_custom(PBUF_RAW, size, PBUF_REF, &m_pbuf.custom, this->data(), size);
        if (p != nullptr) {
            m_pbuf.keep = RCPtr<InputPacketBuffer>(this);
        }
        return p;
    }

    // The buffer behind p when p is one of these pbufs, else null.
    static InputPacketBuffer* of(struct pbuf* p)
    {
        if ((p->flags & PBUF_FLAG_IS_CUSTOM) == 0 ||
            reinterpret_cast<struct pbuf_custom*>(p)->custom_free_function != &InputPacketBuffer::freePbuf) {
            return nullptr;
        }
        return reinterpret_cast<Holder*>(p)->owner;
    }

    bool handedOver() const { return m_pbuf.handedOver; }
    // The content becomes the pbuf's payload, which lies inside the array.
    void handOver(const struct pbuf* p)
    {
        m_pbuf.handedOver = true;
        initHeadroom(static_cast<size_t>(static_cast<const unsigned char*>(p->payload) - rawData()));
        setSize(p->len);
    }

private:
    // Standard layout with the pbuf first, so the stack's pbuf pointer is a pointer to it.
    struct Holder {
        struct pbuf_custom custom;
        InputPacketBuffer* owner;
        RCPtr<InputPacketBuffer> keep;
        bool handedOver;
    };

    static void freePbuf(struct pbuf* p)
    {
        // The last reference may be this one: it goes after the holder is no longer touched.
        RCPtr<InputPacketBuffer> last = std::move(reinterpret_cast<Holder*>(p)->keep);
    }

    Holder m_pbuf{};
};

thread_local RCPtr<InputPacketBuffer> t_input;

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
    buffer->setFlag(BufferAllocatedType::TcpChecksumLeft, false); // a recycled buffer may hold the last one's
    buffer->setSize(p->tot_len);
    pbuf_copy_partial(p, buffer->data(), p->tot_len, 0);
    return buffer;
}

BufferPtr datagramToBuffer(const struct pbuf* p)
{
    if (p == nullptr) {
        return BufferPtr();
    }
    if (p->tot_len == 0) {
        return Singleton<BufferManager>::instance()->allocateSized(0);
    }
    return pbufToBuffer(p);
}

struct pbuf* datagramToPbuf(const BufferPtr& buffer)
{
    if (!buffer) {
        return nullptr;
    }
    if (buffer->empty()) {
        struct pbuf* p = pbuf_alloc(PBUF_RAW, 0, PBUF_RAM);
        if (p == nullptr) {
            KV_LOG_ERROR("pbuf_alloc size:0 failed ");
        }
        return p;
    }
    return bufferToPbuf(buffer);
}

struct pbuf* packetToPbuf(const uint8_t* data, size_t size)
{
    if (data == nullptr || size == 0 || size > 0xFFFF) {
        return nullptr;
    }
    const size_t capacity = size <= kRecycledPayload ? kSmallInput : kLargeInput;
    const bool reuse = t_input && t_input->useCount() == 1 && t_input->capacity() == capacity;
    if (reuse) {
        // Another thread may have dropped its reference just before: see its last use of the bytes.
        std::atomic_thread_fence(std::memory_order_acquire);
    } else {
        t_input = InputPacketBuffer::make(capacity);
    }
    return t_input->fill(data, static_cast<u16_t>(size));
}

BufferPtr pbufPayload(struct pbuf* p)
{
    if (p != nullptr && p->next == nullptr && p->ref == 1 && p->len != 0) {
        InputPacketBuffer* owner = InputPacketBuffer::of(p);
        if (owner != nullptr && !owner->handedOver()) {
            owner->handOver(p);
            return BufferPtr(owner);
        }
    }
    return pbufToBuffer(p);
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
