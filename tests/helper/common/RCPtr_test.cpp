#include "common/RCPtr.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/BufferAllocatedType.h"
#include "common/RC.h"

namespace kvproxy {
namespace {

template <typename RefCount> class Tracked : public RC<RefCount> {
public:
    explicit Tracked(int* destroyed) : m_destroyed(destroyed) {}
    ~Tracked() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

template <typename RefCount> class RCPtrTest : public ::testing::Test {
};
using RefCounts = ::testing::Types<thread_safe_refcount, thread_unsafe_refcount>;
TYPED_TEST_SUITE(RCPtrTest, RefCounts);

TYPED_TEST(RCPtrTest, OnlyTheLastReleaseDestroys)
{
    int destroyed = 0;
    auto first = makeRc<Tracked<TypeParam>>(&destroyed);
    RCPtr<Tracked<TypeParam>> second = first;
    RCPtr<Tracked<TypeParam>> third;
    third = second;
    EXPECT_EQ(first->useCount(), 3);

    first.reset();
    RCPtr<Tracked<TypeParam>> moved(std::move(second));
    EXPECT_FALSE(second);
    EXPECT_EQ(moved->useCount(), 2);
    third.reset();
    EXPECT_EQ(destroyed, 0);
    moved.reset();
    EXPECT_EQ(destroyed, 1);
}

TYPED_TEST(RCPtrTest, SelfAssignmentKeepsTheObject)
{
    int destroyed = 0;
    auto ptr = makeRc<Tracked<TypeParam>>(&destroyed);
    auto& alias = ptr;
    ptr = alias;
    ptr = std::move(alias);
    ASSERT_TRUE(ptr);
    EXPECT_EQ(ptr->useCount(), 1);
    EXPECT_EQ(destroyed, 0);
}

// The count lives in the object: a pointer made again from the raw object (as a buffer handed
// through a C callback comes back) shares the count of the holders it already has.
TEST(RCPtrTest, PointerRemadeFromTheRawObjectSharesItsCount)
{
    int destroyed = 0;
    auto first = makeRc<Tracked<thread_unsafe_refcount>>(&destroyed);
    {
        RCPtr<Tracked<thread_unsafe_refcount>> again(first.get());
        EXPECT_EQ(first->useCount(), 2);
    }
    EXPECT_EQ(first->useCount(), 1);
    EXPECT_EQ(destroyed, 0);
    first.reset();
    EXPECT_EQ(destroyed, 1);
}

TEST(RCPtrTest, CopyOfAnObjectStartsWithItsOwnCount)
{
    auto buffer = makeRc<BufferAllocatedType>(16, 0);
    auto extra = buffer;
    auto copy = makeRc<BufferAllocatedType>(*buffer);
    EXPECT_EQ(buffer->useCount(), 2);
    EXPECT_EQ(copy->useCount(), 1);
}

// The atomic count lets holders on several threads copy and release one buffer; the buffer goes
// exactly once, after the last holder (ASan and TSan builds see any double free or leak).
TEST(RCPtrTest, BufferSharedAcrossThreadsIsFreedOnce)
{
    int destroyed = 0;
    {
        auto shared = makeRc<Tracked<thread_safe_refcount>>(&destroyed);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([shared] {
                for (int i = 0; i < 10000; ++i) {
                    RCPtr<Tracked<thread_safe_refcount>> copy = shared;
                    copy.reset();
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(shared->useCount(), 1);
    }
    EXPECT_EQ(destroyed, 1);
}

} // namespace
} // namespace kvproxy
