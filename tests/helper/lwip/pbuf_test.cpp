// Packet buffer chains: allocation per layer and type, copying in and out, headers, trimming.
#include "lwip/pbuf.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

struct AllocCase {
    const char* name;
    pbuf_layer layer;
    u16_t length;
    pbuf_type type;
    // Also gives the expected number of buffers, through its size.
    std::vector<u16_t> lens; // per buffer
};

class PbufAlloc : public ::testing::TestWithParam<AllocCase> {};

TEST_P(PbufAlloc, ChainsCoverTheLength)
{
    const AllocCase& c = GetParam();
    struct pbuf* p = pbuf_alloc(c.layer, c.length, c.type);
    ASSERT_NE(p, nullptr);
    std::vector<u16_t> lens;
    u16_t remaining = c.length;
    // In a chain, tot_len covers the buffer itself and everything after it. For 3000 bytes the
    // first buffer says 3000, and after subtracting its 1516 the second must say 1484.
    for (struct pbuf* q = p; q != nullptr; q = q->next) {
        EXPECT_EQ(q->tot_len, remaining);
        lens.push_back(q->len);
        remaining = static_cast<u16_t>(remaining - q->len);
    }
    EXPECT_EQ(lens, c.lens);
    EXPECT_EQ(pbuf_clen(p), c.lens.size());
    // pbuf_free returns how many buffers it released. Nothing else refers to the chain, so that is
    // the whole chain.
    EXPECT_EQ(pbuf_free(p), c.lens.size());
}

// A pool buffer holds 1516 bytes. The IP layer's header room takes 56 of them in the first buffer
// only, leaving 1460, and the other 40 bytes go into a second. PBUF_RAM stays in one block at any
// of these lengths, and a length of zero still yields one buffer.
INSTANTIATE_TEST_SUITE_P(Table, PbufAlloc,
                         ::testing::Values(AllocCase{"raw_pool_3000", PBUF_RAW, 3000, PBUF_POOL, {1516, 1484}},
                                           AllocCase{"ip_pool_1500", PBUF_IP, 1500, PBUF_POOL, {1460, 40}},
                                           AllocCase{"transport_pool_small", PBUF_TRANSPORT, 10, PBUF_POOL, {10}},
                                           AllocCase{"ram_one_block", PBUF_IP, 3000, PBUF_RAM, {3000}},
                                           AllocCase{"ref_header_only", PBUF_RAW, 7, PBUF_REF, {7}},
                                           AllocCase{"empty_pool", PBUF_RAW, 0, PBUF_POOL, {0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Pbuf, RamRefusesLengthsBeyondSixteenBits)
{
    // The length itself fits in 16 bits, but the header room added to it goes past 65535. It has
    // to be refused, not wrapped to a small allocation.
    EXPECT_EQ(pbuf_alloc(PBUF_TRANSPORT, 65500, PBUF_RAM), nullptr);
    EXPECT_EQ(pbuf_alloc(PBUF_RAW, 10, static_cast<pbuf_type>(0x77)), nullptr);
}

TEST(Pbuf, TakeCopyPartialAndGetAtAcrossBuffers)
{
    std::vector<uint8_t> data(3000);
    // The values wrap at 256, so the byte at offset i is i & 0xff.
    std::iota(data.begin(), data.end(), 0);
    struct pbuf* p = pbuf_alloc(PBUF_RAW, 3000, PBUF_POOL);
    ASSERT_EQ(pbuf_take(p, data.data(), 3000), ERR_OK);
    std::vector<uint8_t> out(100);
    // The first buffer ends at 1516, so this copy takes 36 bytes from it and 64 from the second.
    EXPECT_EQ(pbuf_copy_partial(p, out.data(), 100, 1480), 100);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + 1480));
    EXPECT_EQ(pbuf_get_at(p, 1516), data[1516]);
    // Offset 3000 is one past the end. The result is wider than a byte, so -1 cannot be confused
    // with a stored 0xff.
    EXPECT_EQ(pbuf_try_get_at(p, 3000), -1);
    pbuf_put_at(p, 2000, 0xAB);
    EXPECT_EQ(pbuf_get_at(p, 2000), 0xAB);
    EXPECT_EQ(pbuf_copy_partial(p, out.data(), 100, 2950), 50); // only what is there
    // The needle straddles the boundary, with two bytes in the first buffer and one in the second.
    // The data repeats every 256 bytes, but the previous occurrence at 1258 lies before the search
    // start, so 1514 is the first hit.
    const uint8_t needle[] = {static_cast<uint8_t>(1514 & 0xff), static_cast<uint8_t>(1515 & 0xff),
                              static_cast<uint8_t>(1516 & 0xff)};
    EXPECT_EQ(pbuf_memfind(p, needle, 3, 1400), 1514);
    pbuf_free(p);
}

TEST(Pbuf, TakeIntoShorterChainFailsAndCopiesNothing)
{
    struct pbuf* p = pbuf_alloc(PBUF_RAW, 8, PBUF_RAM);
    // The fill differs from the first source byte, so even a partial copy would show.
    std::memset(p->payload, 0x11, 8);
    const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(pbuf_take(p, ten, 10), ERR_MEM);
    EXPECT_EQ(static_cast<uint8_t*>(p->payload)[0], 0x11);
    EXPECT_EQ(pbuf_take(nullptr, ten, 1), ERR_ARG);
    pbuf_free(p);
}

TEST(Pbuf, HeadersMoveWithinTheRoomOfTheLayer)
{
    struct pbuf* p = pbuf_alloc(PBUF_TRANSPORT, 10, PBUF_RAM);
    EXPECT_EQ(pbuf_add_header(p, 20), 0);
    EXPECT_EQ(p->len, 30);
    // A refused move changes nothing: the length is still 30, which is why removing 31 fails below
    // and removing exactly 30 works.
    EXPECT_EQ(pbuf_add_header(p, 100), 1); // beyond the reserved room
    EXPECT_EQ(pbuf_remove_header(p, 31), 1);
    EXPECT_EQ(pbuf_remove_header(p, 30), 0);
    EXPECT_EQ(p->tot_len, 0);
    pbuf_free(p);

    uint8_t storage[16] = {};
    // The reference starts in the middle of the array, so the four bytes before it really exist
    // when the forced call moves the payload back. The array must outlive the buffer that points
    // into it.
    struct pbuf* r = pbuf_alloc_reference(storage + 8, 8, PBUF_REF);
    EXPECT_EQ(pbuf_add_header(r, 4), 1);       // a reference has no room of its own
    EXPECT_EQ(pbuf_add_header_force(r, 4), 0); // unless the caller knows there is
    EXPECT_EQ(r->payload, storage + 4);
    pbuf_free(r);
}

TEST(Pbuf, ReallocShrinksAndFreesTheTail)
{
    struct pbuf* p = pbuf_alloc(PBUF_RAW, 3000, PBUF_POOL);
    // The cut at 1000 falls inside the first buffer of 1516, so that one is shortened and the
    // second is released.
    pbuf_realloc(p, 1000);
    EXPECT_EQ(p->tot_len, 1000);
    EXPECT_EQ(p->len, 1000);
    EXPECT_EQ(p->next, nullptr);
    pbuf_realloc(p, 2000); // grows never
    EXPECT_EQ(p->tot_len, 1000);
    pbuf_free(p);
}

TEST(Pbuf, ReferenceCountsKeepSharedTails)
{
    struct pbuf* head = pbuf_alloc(PBUF_RAW, 10, PBUF_RAM);
    struct pbuf* tail = pbuf_alloc(PBUF_RAW, 20, PBUF_RAM);
    pbuf_chain(head, tail); // head takes its own reference on tail
    EXPECT_EQ(head->tot_len, 30);
    EXPECT_EQ(tail->ref, 2);
    // Freeing the head drops its reference on the tail from 2 to 1, so only one buffer is released
    // and the tail stays valid for its own free.
    EXPECT_EQ(pbuf_free(head), 1); // the walk stops at the still referenced tail
    EXPECT_EQ(tail->ref, 1);
    EXPECT_EQ(pbuf_free(tail), 1);
}

TEST(Pbuf, CopyRefusesShorterTargets)
{
    struct pbuf* from = pbuf_alloc(PBUF_RAW, 3000, PBUF_POOL);
    struct pbuf* small = pbuf_alloc(PBUF_RAW, 100, PBUF_RAM);
    struct pbuf* big = pbuf_alloc(PBUF_RAW, 3000, PBUF_RAM);
    std::vector<uint8_t> data(3000, 7);
    pbuf_take(from, data.data(), 3000);
    // The target must have room for the whole source, 100 against 3000 here; a shorter one is an
    // argument error, not a partial copy.
    EXPECT_EQ(pbuf_copy(small, from), ERR_ARG);
    EXPECT_EQ(pbuf_copy(nullptr, from), ERR_ARG);
    EXPECT_EQ(pbuf_copy(big, from), ERR_OK);
    // The last byte shows that the copy went on through the source's second buffer.
    EXPECT_EQ(pbuf_get_at(big, 2999), 7);
    // Cloning into PBUF_RAM flattens the two source buffers into one block, hence no next buffer.
    struct pbuf* clone = pbuf_clone(PBUF_RAW, PBUF_RAM, from);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->next, nullptr);
    EXPECT_EQ(pbuf_memcmp(clone, 0, data.data(), 3000), 0);
    pbuf_free(clone);
    pbuf_free(from);
    pbuf_free(small);
    pbuf_free(big);
}

} // namespace
