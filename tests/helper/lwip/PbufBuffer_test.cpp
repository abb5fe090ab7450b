// The border copies between the stack's chains and the engine's buffers, and the one buffer the
// gateway keeps for the next copy: reused only when nobody else holds it.
#include "lwip/PbufBuffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace kvproxy {
namespace {

struct pbuf* chainOf(const std::vector<uint8_t>& bytes)
{
    struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(bytes.size()), PBUF_POOL);
    if (p != nullptr) {
        pbuf_take(p, bytes.data(), static_cast<u16_t>(bytes.size()));
    }
    return p;
}

std::vector<uint8_t> counting(size_t size, uint8_t start)
{
    std::vector<uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), start);
    return bytes;
}

std::vector<uint8_t> bytesOf(const BufferPtr& buffer)
{
    return std::vector<uint8_t>(buffer->data(), buffer->data() + buffer->size());
}

TEST(PbufBuffer, ChainOfSeveralBuffersCopiesWholeBothWays)
{
    const std::vector<uint8_t> bytes = counting(3000, 1);
    struct pbuf* p = chainOf(bytes);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->next, nullptr) << "the copy must cross a chain";
    BufferPtr buffer = pbufToBuffer(p);
    pbuf_free(p);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(bytesOf(buffer), bytes);

    struct pbuf* back = bufferToPbuf(buffer);
    ASSERT_NE(back, nullptr);
    std::vector<uint8_t> copied(back->tot_len);
    pbuf_copy_partial(back, copied.data(), back->tot_len, 0);
    pbuf_free(back);
    EXPECT_EQ(copied, bytes);
}

TEST(PbufBuffer, GivenBackBufferServesTheNextCopyOnlyWhenNobodyElseHoldsIt)
{
    struct pbuf* first = chainOf(counting(1460, 0));
    struct pbuf* second = chainOf(counting(40, 100));
    ASSERT_TRUE(first && second);

    // Held by an output (a queued write): giving it back must not let the next copy overwrite it.
    BufferPtr held = pbufToBuffer(first);
    BufferPtr queued = held;
    recycleBuffer(std::move(held));
    BufferPtr next = pbufToBuffer(second);
    EXPECT_NE(next.get(), queued.get());
    EXPECT_EQ(bytesOf(queued), counting(1460, 0));
    EXPECT_EQ(bytesOf(next), counting(40, 100));

    // Nobody else holds it: the next copy reuses it, head room and all.
    const BufferAllocatedType* reused = next.get();
    const size_t offset = next->offset();
    recycleBuffer(std::move(next));
    BufferPtr again = pbufToBuffer(first);
    EXPECT_EQ(again.get(), reused);
    EXPECT_EQ(again->offset(), offset);
    EXPECT_EQ(bytesOf(again), counting(1460, 0));

    pbuf_free(first);
    pbuf_free(second);
}

} // namespace
} // namespace kvproxy
