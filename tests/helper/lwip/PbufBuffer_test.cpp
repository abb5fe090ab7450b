// The border copies between the stack's chains and the engine's buffers, and the one buffer the
// gateway keeps for the next copy: reused only when nobody else holds it. A packet from the tun
// device reaches the stack in an engine buffer whose payload a transport may take in place: once,
// only while the stack holds the pbuf nowhere else, and never overwritten while anyone holds it.
#include "lwip/PbufBuffer.h"

#include "client/BufferManager.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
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

// A TCP segment as the stack hands it on: IP and TCP headers taken off the packet's pbuf.
constexpr u16_t kHeaders = 40;

struct pbuf* segmentOf(const std::vector<uint8_t>& packet)
{
    struct pbuf* p = packetToPbuf(packet.data(), packet.size());
    if (p != nullptr) {
        pbuf_remove_header(p, kHeaders);
    }
    return p;
}

std::vector<uint8_t> payloadOf(const std::vector<uint8_t>& packet)
{
    return std::vector<uint8_t>(packet.begin() + kHeaders, packet.end());
}

TEST(PbufBuffer, PacketPayloadIsHandedOverInPlaceOnceAndOutlivesThePbuf)
{
    const std::vector<uint8_t> packet = counting(1500, 7);
    struct pbuf* p = segmentOf(packet);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->next, nullptr);

    BufferPtr taken = pbufPayload(p);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->data(), static_cast<unsigned char*>(p->payload)) << "no second copy";
    EXPECT_EQ(bytesOf(taken), payloadOf(packet));
    // An output may put its headers in front and its trailer behind, as in a copy.
    EXPECT_GE(taken->offset(), BufferManager::kHeadroom);
    EXPECT_GE(taken->tailroom(), 2048u - (packet.size() - kHeaders));

    // Refused and offered again by the stack: the first holder keeps its bytes, the offer is a copy.
    BufferPtr again = pbufPayload(p);
    ASSERT_TRUE(again);
    EXPECT_NE(again.get(), taken.get());
    EXPECT_EQ(bytesOf(again), payloadOf(packet));

    pbuf_free(p);
    EXPECT_EQ(bytesOf(taken), payloadOf(packet)) << "the output's reference keeps the bytes";
}

TEST(PbufBuffer, PacketBufferIsReusedOnlyWhenNeitherStackNorOutputHoldsIt)
{
    const std::vector<uint8_t> first = counting(1500, 1);
    const std::vector<uint8_t> second = counting(1500, 50);
    const std::vector<uint8_t> third = counting(600, 90);

    // The stack still holds the first packet (queued out of order): the second gets its own bytes.
    struct pbuf* held = segmentOf(first);
    struct pbuf* next = segmentOf(second);
    ASSERT_TRUE(held && next);
    EXPECT_EQ(pbuf_get_at(held, 0), first[kHeaders]);
    EXPECT_EQ(pbuf_get_at(next, 0), second[kHeaders]);

    // An output holds the second one's payload after the stack let go.
    BufferPtr queued = pbufPayload(next);
    pbuf_free(next);
    pbuf_free(held);
    struct pbuf* later = segmentOf(third);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(bytesOf(queued), payloadOf(second));
    EXPECT_NE(static_cast<unsigned char*>(later->payload), queued->data());

    // Nobody holds the buffer behind `later` once it is freed: the next packet lands in it.
    const void* reusedAt = later->payload;
    pbuf_free(later);
    queued.reset();
    struct pbuf* reused = segmentOf(first);
    ASSERT_NE(reused, nullptr);
    EXPECT_EQ(reused->payload, reusedAt);
    EXPECT_EQ(bytesOf(pbufPayload(reused)), payloadOf(first));
    pbuf_free(reused);
}

// Chains the stack built or still references elsewhere come as a copy, whatever their origin.
struct CopyCase {
    const char* name;
    struct pbuf* (*make)(const std::vector<uint8_t>& packet);
};

class PbufPayloadCopies : public ::testing::TestWithParam<CopyCase> {};

TEST_P(PbufPayloadCopies, WithTheSameBytes)
{
    const std::vector<uint8_t> packet = counting(1500, 3);
    struct pbuf* p = GetParam().make(packet);
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> expected(p->tot_len);
    pbuf_copy_partial(p, expected.data(), p->tot_len, 0);
    BufferPtr buffer = pbufPayload(p);
    ASSERT_TRUE(buffer);
    for (struct pbuf* q = p; q != nullptr; q = q->next) {
        const auto* at = static_cast<const unsigned char*>(q->payload);
        EXPECT_FALSE(buffer->data() <= at && at < buffer->data() + buffer->size()) << "shares the stack's bytes";
    }
    EXPECT_EQ(bytesOf(buffer), expected);
    while (pbuf_free(p) == 0) {
        // a reference the case added: the chain goes with the last one
    }
}

// Packets whose payload an output keeps for a while (a queued write) take new buffers; once their
// last holder lets go, the arrays come back for the next packets instead of new ones, each size
// (a link-sized packet, a large TCP segment) on its own.
TEST(PbufBuffer, ArraysLetGoServeTheNextPackets)
{
    for (const size_t size : {size_t{1500}, size_t{30000}}) {
        const std::vector<uint8_t> packet = counting(size, 3);
        struct pbuf* p = segmentOf(packet);
        ASSERT_NE(p, nullptr);
        BufferPtr queued = pbufPayload(p);
        pbuf_free(p);
        EXPECT_GE(queued->capacity(), size);
        const unsigned char* array = queued->rawData();

        struct pbuf* held = segmentOf(packet); // the output holds `queued`: a buffer of its own
        ASSERT_NE(held, nullptr);
        EXPECT_NE(static_cast<const unsigned char*>(held->payload) - kHeaders - BufferManager::kHeadroom, array);
        queued.reset(); // written: its array goes back

        struct pbuf* next = segmentOf(packet); // `held` is still the stack's
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(static_cast<const unsigned char*>(next->payload) - kHeaders - BufferManager::kHeadroom, array)
            << size;
        EXPECT_EQ(pbuf_get_at(next, 0), packet[kHeaders]);
        pbuf_free(held);
        pbuf_free(next);
    }
}

INSTANTIATE_TEST_SUITE_P(PbufBuffer, PbufPayloadCopies,
                         ::testing::Values(CopyCase{"PoolChain",
                                                    [](const std::vector<uint8_t>& packet) {
                                                        return chainOf(payloadOf(packet));
                                                    }},
                                           CopyCase{"SegmentsJoinedInOrder",
                                                    [](const std::vector<uint8_t>& packet) {
                                                        struct pbuf* head = segmentOf(packet);
                                                        pbuf_cat(head, segmentOf(packet));
                                                        return head;
                                                    }},
                                           CopyCase{"ReferencedTwice",
                                                    [](const std::vector<uint8_t>& packet) {
                                                        struct pbuf* p = segmentOf(packet);
                                                        pbuf_ref(p); // the test's pbuf_free leaves this reference
                                                        return p;
                                                    }}),
                         [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvproxy
