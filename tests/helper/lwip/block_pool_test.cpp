// The per-thread blocks behind the stack's per-packet allocations: reuse by size, the bound on
// what a thread keeps, blocks given back on another thread, and a stream of segments through the
// stack that takes nothing from the heap once it runs.
#include "lwip/block_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "helper/lwip/TcpTestSegments.h"
#include "support/TcpInvariants.h"

namespace kvtest {
namespace {

struct SizeCase {
    size_t size;
    bool kept;
};

class BlockPoolSizes : public ::testing::TestWithParam<SizeCase> {};

// A block given back serves the next request of its size class; blocks above the largest size
// kept always go back to the heap.
TEST_P(BlockPoolSizes, AGivenBackBlockServesTheNextRequestOfItsSize)
{
    if (!lwippool::kKeeps) {
        GTEST_SKIP() << "blocks are not kept in this build";
    }
    const SizeCase& c = GetParam();
    void* first = lwippool::take(c.size);
    ASSERT_NE(first, nullptr);
    std::memset(first, 0xA5, c.size); // the whole size is usable
    const size_t keptBefore = lwippool::kept(c.size);
    lwippool::give(first);
    EXPECT_EQ(lwippool::kept(c.size), keptBefore + (c.kept ? 1 : 0));
    const size_t heapBefore = lwippool::heapTakes();
    void* second = lwippool::take(c.size);
    ASSERT_NE(second, nullptr);
    if (c.kept) {
        EXPECT_EQ(second, first);
        EXPECT_EQ(lwippool::heapTakes(), heapBefore);
    } else {
        EXPECT_EQ(lwippool::heapTakes(), heapBefore + 1);
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(second) % alignof(std::max_align_t), 0u);
    lwippool::give(second);
}

INSTANTIATE_TEST_SUITE_P(Table, BlockPoolSizes,
                         ::testing::Values(SizeCase{1, true}, SizeCase{64, true}, SizeCase{65, true},
                                           SizeCase{1600, true}, SizeCase{lwippool::kLargestKept, true},
                                           SizeCase{lwippool::kLargestKept + 1, false}, SizeCase{60000, false}));

TEST(BlockPool, AThreadKeepsAtMostItsDepthOfFreeBlocks)
{
    if (!lwippool::kKeeps) {
        GTEST_SKIP() << "blocks are not kept in this build";
    }
    std::thread([] {
        std::vector<void*> burst;
        for (size_t i = 0; i < 3 * lwippool::kShelfDepth; ++i) {
            burst.push_back(lwippool::take(1500));
            ASSERT_NE(burst.back(), nullptr);
        }
        EXPECT_EQ(lwippool::heapTakes(), 3 * lwippool::kShelfDepth);
        for (void* block : burst) {
            lwippool::give(block);
        }
        EXPECT_EQ(lwippool::kept(1500), lwippool::kShelfDepth);
        EXPECT_EQ(lwippool::kept(100), 0u) << "other sizes keep their own blocks";
        // The next burst takes what was kept first.
        burst.clear();
        for (size_t i = 0; i < lwippool::kShelfDepth + 1; ++i) {
            burst.push_back(lwippool::take(1500));
        }
        EXPECT_EQ(lwippool::heapTakes(), 3 * lwippool::kShelfDepth + 1);
        for (void* block : burst) {
            lwippool::give(block);
        }
    }).join();
}

TEST(BlockPool, ABlockGivenBackOnAnotherThreadJoinsThatThreadsBlocks)
{
    void* block = lwippool::take(300);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, 300);
    const size_t keptHere = lwippool::kept(300);
    size_t keptThere = 0;
    std::thread([&] {
        lwippool::give(block);
        keptThere = lwippool::kept(300);
        // It serves that thread's next request, whole.
        void* again = lwippool::take(300);
        ASSERT_NE(again, nullptr);
        std::memset(again, 2, 300);
        lwippool::give(again);
    }).join();
    EXPECT_EQ(keptThere, lwippool::kKeeps ? 1u : 0u);
    EXPECT_EQ(lwippool::kept(300), keptHere);
}

// A thread-local object made before the thread's blocks outlives them: what it gives back at the
// thread's exit goes to the heap.
struct LateGiver {
    ~LateGiver() { lwippool::give(block); }
    void* block = nullptr;
};

TEST(BlockPool, ABlockGivenBackAfterTheThreadsBlocksWentGoesToTheHeap)
{
    std::thread([] {
        static thread_local LateGiver late;
        late.block = nullptr;
        late.block = lwippool::take(200);
        ASSERT_NE(late.block, nullptr);
        lwippool::give(lwippool::take(200));
    }).join();
}

using BlockPoolStackTest = TcpSegmentsTest;

// Segments of a download through the stack, each acknowledged: once the first flight has been
// through, their pbufs and segment records come from the blocks kept, none from the heap.
TEST_F(BlockPoolStackTest, ASteadyStreamOfSegmentsTakesNothingFromTheHeap)
{
    if (!lwippool::kKeeps) {
        GTEST_SKIP() << "blocks are not kept in this build";
    }
    TcpPeerFlow flow(*m_peer, 50100);
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    const uint16_t mss = pcb->mss;
    const auto stream = [&](int rounds) {
        size_t segments = 0;
        for (int round = 0; round < rounds; ++round) {
            ASSERT_EQ(write(pcb, pattern(8 * mss)), ERR_OK);
            for (int ack = 0; ack < 20 && (pcb->unacked != nullptr || pcb->unsent != nullptr); ++ack) {
                for (const TcpSegment& s : flow.take()) {
                    if (!s.data.empty()) {
                        ++segments;
                    }
                }
                flow.sendAck();
            }
            ASSERT_EQ(pcb->unacked, nullptr) << "round " << round;
            ASSERT_EQ(pcb->unsent, nullptr) << "round " << round;
        }
        EXPECT_GE(segments, static_cast<size_t>(rounds) * 8);
    };
    stream(4);
    const size_t heapBefore = lwippool::heapTakes();
    stream(50);
    EXPECT_EQ(lwippool::heapTakes(), heapBefore) << "over 400 segments and their acknowledgements";
    EXPECT_EQ(tcpInvariantViolation(), "");
}

} // namespace
} // namespace kvtest
