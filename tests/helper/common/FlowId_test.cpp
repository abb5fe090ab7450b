#include "common/FlowId.h"

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

TEST(FlowIdTest, MakeU64Shape)
{
    EXPECT_EQ(makeU64(5, 1), 4294967301ull);
    EXPECT_EQ(makeU64(0x1'0000'0005ull, 0), 0x1'0000'0005ull);
    EXPECT_EQ(makeU64(0, 0xFFFFFFFFu), 0xFFFFFFFF00000000ull);
}

// Identifiers come from a counter, not from addresses: consecutive, distinct across threads, and
// with the same process tag in the high half.
TEST(FlowIdTest, CountsWithinOneProcessTag)
{
    const uint64_t first = newFlowId();
    EXPECT_EQ(newFlowId(), first + 1);

    std::vector<std::vector<uint64_t>> perThread(4);
    std::vector<std::thread> threads;
    for (auto& ids : perThread) {
        threads.emplace_back([&ids] {
            for (int i = 0; i < 1000; ++i) {
                ids.push_back(newFlowId());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<uint64_t> all;
    for (const auto& ids : perThread) {
        for (uint64_t id : ids) {
            all.insert(id);
            EXPECT_EQ(id >> 32, first >> 32);
        }
    }
    EXPECT_EQ(all.size(), 4000u);
}

} // namespace
} // namespace kvproxy
