/*
 * Checks how BufferAllocatedType keeps its offset, size and capacity consistent while content is
 * added at either end, dropped, grown, reset, moved or copied. The content lies between head room
 * in front and free room behind, and the tests build that layout by calling initHeadroom() on an
 * empty buffer and then append(). Two tables cover the bounds checks and the growth rule, and
 * single tests cover status texts, flags and ownership of the array. A refused operation throws
 * BufferException and must leave the buffer as it was.
 */
#include "common/BufferAllocatedType.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

// Copies the bytes out, so a snapshot taken before an operation stays valid whatever that
// operation does to the array.
std::vector<unsigned char> content(const BufferAllocatedType& buffer)
{
    return {buffer.data(), buffer.data() + buffer.size()};
}

// One bounds check per row: the buffer before, the operation, and either the geometry after or the
// status it must throw (with the buffer left as it was).
struct BoundsCase {
    std::string name;
    size_t capacity;
    size_t headroom;
    size_t filled; // bytes appended after the head room
    std::function<void(BufferAllocatedType&)> operation;
    int32_t status; // -1: must succeed
    // This and sizeAfter are read just for rows with status -1; throwing rows leave them 0 and are
    // compared with the state before the operation.
    size_t offsetAfter;
    size_t sizeAfter;
};

class BufferBoundsTest : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(BufferBoundsTest, ChecksBeforeChanging)
{
    const BoundsCase& c = GetParam();
    BufferAllocatedType buffer(c.capacity, 0);
    buffer.initHeadroom(c.headroom);
    std::vector<unsigned char> fill(c.filled);
    for (size_t i = 0; i < fill.size(); ++i) {
        // Counts up from 1, so bytes that were shifted, zeroed or overwritten show up in the
        // comparison with the snapshot.
        fill[i] = static_cast<unsigned char>(i + 1);
    }
    buffer.append(fill.data(), fill.size());
    const auto before = content(buffer);

    if (c.status < 0) {
        c.operation(buffer);
        EXPECT_EQ(buffer.offset(), c.offsetAfter);
        EXPECT_EQ(buffer.size(), c.sizeAfter);
        return;
    }
    try {
        c.operation(buffer);
        // FAIL() also returns from the test, so the unchanged-state checks below run after a
        // caught exception and not after a missing one.
        FAIL() << "no exception";
    } catch (const BufferException& e) {
        EXPECT_EQ(e.status(), c.status);
        EXPECT_STREQ(e.what(), BufferException::statusName(c.status));
    }
    // The checks must come before any change: offset, content and capacity are all still those of
    // the set-up.
    EXPECT_EQ(buffer.offset(), c.headroom);
    EXPECT_EQ(content(buffer), before);
    EXPECT_EQ(buffer.capacity(), c.capacity);
}

// Source for the append rows. AppendHugeLength passes a length far beyond these 32 bytes, so it
// must be refused before anything is read. Its sum wraps: with 64-bit sizes, 2 + 6 + (SIZE_MAX -
// 3) comes to 4, which looks as if it fitted into 10, so a check by plain addition would let it
// through.
const unsigned char kBytes[32] = {};

// Rows come in pairs around a limit. With capacity 10, offset 2 and 6 bytes filled, 10 - 2 - 6 = 2
// bytes are free, so appending 2 succeeds and 3 throws status 0. With capacity 100 and offset 10,
// setSize() takes 90 and refuses 91.
INSTANTIATE_TEST_SUITE_P(
    Rows, BufferBoundsTest,
    ::testing::Values(BoundsCase{"PrependAllHeadroom", 100, 40, 0, [](auto& b) { b.prepend(40); }, -1, 0, 40},
                      BoundsCase{"PrependPastHeadroom", 100, 0, 0, [](auto& b) { b.prepend(1); }, 1, 0, 0},
                      BoundsCase{"HeadroomPastCapacity", 100, 0, 0, [](auto& b) { b.initHeadroom(101); }, 1, 0, 0},
                      BoundsCase{"AdvanceWholeContent", 100, 10, 20, [](auto& b) { b.advance(20); }, -1, 30, 0},
                      BoundsCase{"AdvancePastContent", 100, 10, 20, [](auto& b) { b.advance(21); }, 3, 0, 0},
                      BoundsCase{"SetSizeToRoom", 100, 10, 0, [](auto& b) { b.setSize(90); }, -1, 10, 90},
                      BoundsCase{"SetSizePastRoom", 100, 10, 0, [](auto& b) { b.setSize(91); }, 10, 0, 0},
                      BoundsCase{"IndexOfEmpty", 100, 0, 0, [](auto& b) { (void)b.at(0); }, 5, 0, 0},
                      BoundsCase{"IndexAtEnd", 100, 0, 3, [](auto& b) { (void)b.at(3); }, 5, 0, 0},
                      BoundsCase{"AppendToFull", 10, 2, 6, [](auto& b) { b.append(kBytes, 3); }, 0, 0, 0},
                      BoundsCase{"AppendHugeLength", 10, 2, 6, [](auto& b) { b.append(kBytes, SIZE_MAX - 3); }, 0, 0,
                                 0},
                      BoundsCase{"AppendExactlyFits", 10, 2, 6, [](auto& b) { b.append(kBytes, 2); }, -1, 2, 8}),
    [](const auto& info) { return info.param.name; });

TEST(BufferAllocatedTypeTest, StatusNames)
{
    EXPECT_STREQ(BufferException(0).what(), "buffer_full");
    EXPECT_STREQ(BufferException(1).what(), "buffer_headroom");
    EXPECT_STREQ(BufferException(3).what(), "buffer_overflow");
    EXPECT_STREQ(BufferException(5).what(), "buffer_index");
    EXPECT_STREQ(BufferException(7).what(), "buffer_push_front_headroom");
    EXPECT_STREQ(BufferException(10).what(), "buffer_set_size");
    EXPECT_STREQ(BufferException(12).what(), "buffer_alloc");
    // Codes past the last named one and negative codes give a placeholder text, so what() has
    // something to print for them too.
    EXPECT_STREQ(BufferException(13).what(), "buffer_???");
    EXPECT_STREQ(BufferException(-1).what(), "buffer_???");
}

TEST(BufferAllocatedTypeTest, PrependAndAdvanceMoveOnlyTheOffset)
{
    BufferAllocatedType buffer(64, 0);
    buffer.initHeadroom(16);
    buffer.append("payload", 7);
    const unsigned char* payload = buffer.data();
    // prepend() returns the new start of the content, and the caller fills the bytes it opened up.
    // Here the offset goes from 16 to 12 and the size from 7 to 11.
    std::memcpy(buffer.prepend(4), "HDR:", 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size()), "HDR:payload");
    buffer.advance(4);
    // The same address as before the prepend, so the payload was not copied and pointers into it
    // stay usable across both calls.
    EXPECT_EQ(buffer.data(), payload);
    EXPECT_EQ(buffer.at(0), 'p');
}

struct GrowCase {
    std::string name;
    size_t capacity;
    size_t offset;
    size_t filled;
    size_t appended;
    // The larger of twice the old capacity and offset + filled + appended.
    size_t capacityAfter;
};

class BufferGrowTest : public ::testing::TestWithParam<GrowCase> {};

TEST_P(BufferGrowTest, GrowsToDoubleOrNeedAndKeepsContent)
{
    const GrowCase& c = GetParam();
    // Growable makes append() enlarge the array where a buffer with flags 0 throws status 0.
    BufferAllocatedType buffer(c.capacity, BufferAllocatedType::Growable | BufferAllocatedType::ZeroOld);
    buffer.initHeadroom(c.offset);
    std::string first(c.filled, 'a');
    buffer.append(first.data(), first.size());
    std::string more(c.appended, 'b');
    buffer.append(more.data(), more.size());
    EXPECT_EQ(buffer.capacity(), c.capacityAfter);
    // Growth keeps the head room, so a later prepend() has as much space as before.
    EXPECT_EQ(buffer.offset(), c.offset);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size()), first + more);
}

// NeedBeatsDouble needs 2 + 6 + 20 = 28, more than 2 * 10. DoubleBeatsNeed needs 12 and gets 20.
// FromNothing shows that doubling 0 is not enough, so the need of 5 decides.
INSTANTIATE_TEST_SUITE_P(Rows, BufferGrowTest,
                         ::testing::Values(GrowCase{"NeedBeatsDouble", 10, 2, 6, 20, 28},
                                           GrowCase{"DoubleBeatsNeed", 10, 0, 0, 12, 20},
                                           GrowCase{"FromNothing", 0, 0, 0, 5, 5}),
                         [](const auto& info) { return info.param.name; });

TEST(BufferAllocatedTypeTest, ConstructionFlags)
{
    // ArrayUse makes the whole capacity count as content from the start, so the size is 16 without
    // any append().
    BufferAllocatedType zeroed(16, BufferAllocatedType::ZeroFill | BufferAllocatedType::ArrayUse);
    EXPECT_EQ(zeroed.size(), 16u);
    EXPECT_EQ(content(zeroed), std::vector<unsigned char>(16, 0));

    // A capacity of 0 allocates nothing, so rawData() is null and must not be read.
    BufferAllocatedType none(0, BufferAllocatedType::ArrayUse);
    EXPECT_EQ(none.rawData(), nullptr);
    EXPECT_EQ(none.size(), 0u);
}

TEST(BufferAllocatedTypeTest, ResetCapacityKeepsBytesOfAnEqualArrayUnlessZeroFill)
{
    BufferAllocatedType buffer(8, 0);
    buffer.append("abcdefgh", 8);
    const unsigned char* array = buffer.rawData();

    // An equal capacity reuses the array, so the old bytes stay readable under ArrayUse unless
    // ZeroFill is given.
    buffer.resetCapacity(8, BufferAllocatedType::ArrayUse);
    EXPECT_EQ(buffer.rawData(), array);
    EXPECT_EQ(buffer.offset(), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size()), "abcdefgh");

    buffer.resetCapacity(8, BufferAllocatedType::ZeroFill);
    EXPECT_EQ(buffer.size(), 0u);
    // Read through rawData() because the size is 0 without ArrayUse, and at(3) would throw the
    // index status.
    EXPECT_EQ(buffer.rawData()[3], 0);

    buffer.resetCapacity(32, 0);
    EXPECT_EQ(buffer.capacity(), 32u);
    // The flags are replaced, not merged: the ZeroFill of the previous call is gone.
    EXPECT_EQ(buffer.flags(), 0u);
    buffer.resetCapacity(0, BufferAllocatedType::ArrayUse);
    EXPECT_EQ(buffer.rawData(), nullptr);
    EXPECT_EQ(buffer.size(), 0u);
}

TEST(BufferAllocatedTypeTest, MoveEmptiesSourceButKeepsItsFlags)
{
    BufferAllocatedType source(32, BufferAllocatedType::Growable);
    source.initHeadroom(4);
    source.append("xyz", 3);
    BufferAllocatedType moved(std::move(source));
    EXPECT_EQ(moved.offset(), 4u);
    EXPECT_EQ(moved.size(), 3u);
    EXPECT_EQ(moved.capacity(), 32u);
    EXPECT_EQ(moved.flags(), BufferAllocatedType::Growable);
    // Reading the source after the move is intended: it must be an empty buffer with no array, not
    // merely an unspecified one. Its flags stay, so it is still Growable.
    EXPECT_EQ(source.rawData(), nullptr);
    EXPECT_EQ(source.capacity(), 0u);
    EXPECT_EQ(source.size(), 0u);
    EXPECT_EQ(source.offset(), 0u);
    EXPECT_EQ(source.flags(), BufferAllocatedType::Growable);

    BufferAllocatedType copy(moved);
    // A copy owns an array of its own, with the content at the same offset as in the original.
    EXPECT_NE(copy.rawData(), moved.rawData());
    EXPECT_EQ(content(copy), content(moved));
    EXPECT_EQ(copy.offset(), moved.offset());
}

} // namespace
} // namespace kvproxy
