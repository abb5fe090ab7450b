/*
 * Pins the memory layout of the buffers the shared manager hands out, and that threads get the
 * same manager.
 */
#include "client/BufferManager.h"

#include <thread>

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

TEST(BufferManager, FrameLayout)
{
    BufferPtr frame = Singleton<BufferManager>::instance()->allocateFrame();
    EXPECT_EQ(frame->capacity(), 8720u);
    EXPECT_EQ(frame->size(), 0u);
    EXPECT_GE(frame->offset(), 512u);
    EXPECT_LT(frame->offset(), 528u);
    // The byte after the data start lies on a 16-byte boundary: with raw memory at a multiple of
    // 16 the offset is 527, since 528 is 33 * 16.
    EXPECT_EQ((reinterpret_cast<uintptr_t>(frame->rawData()) + frame->offset() + 1) % 16, 0u);
}

TEST(BufferManager, SizedLayout)
{
    struct Case {
        uint32_t payload;
        size_t capacity;
    };
    // Capacity is the payload plus 512 bytes in front of it: 1500 + 512 = 2012.
    for (const Case& c : {Case{0, 512}, Case{1500, 2012}}) {
        BufferPtr buffer = Singleton<BufferManager>::instance()->allocateSized(c.payload);
        EXPECT_EQ(buffer->capacity(), c.capacity);
        EXPECT_EQ(buffer->offset(), 512u);
        EXPECT_EQ(buffer->size(), 0u);
    }
}

TEST(BufferManager, OneManagerAcrossThreads)
{
    BufferManager* seen[2] = {nullptr, nullptr};
    std::thread a([&] { seen[0] = Singleton<BufferManager>::instance(); });
    std::thread b([&] { seen[1] = Singleton<BufferManager>::instance(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
}

} // namespace
} // namespace kvproxy
