// Fragmentation of the VPN mode's data packets: what leaves for packets around the threshold, and
// how the halves come back together in either order, or not at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/BufferManager.h"
#include "vpn/PackageFragment.h"
#include "vpn/VpnMessage.h"

namespace kvproxy {
namespace {

// An IPv4 packet of `size` bytes with a 20-byte header and a counting payload.
BufferPtr ipPacket(size_t size)
{
    BufferPtr buffer = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(size));
    std::string bytes(size, '\0');
    bytes[0] = 0x45;
    bytes[2] = static_cast<char>(size >> 8);
    bytes[3] = static_cast<char>(size);
    for (size_t i = 20; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 7);
    }
    buffer->append(bytes.data(), bytes.size());
    return buffer;
}

std::string text(const BufferPtr& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer->data()), buffer->size());
}

struct SizeCase {
    size_t packet;
    std::vector<size_t> messages;
    std::vector<uint8_t> fragmentBytes;
};

TEST(PackageFragment, MessagesOfPacketsAroundTheThreshold)
{
    const SizeCase cases[] = {
        {1200, {1224}, {0}},
        {1201, {660, 24 + 20 + 565}, {1, 23}},
        {1500, {780, 24 + 20 + 744}, {1, 27}},
    };
    for (const SizeCase& c : cases) {
        PackageFragment fragmenter(1200);
        const std::vector<BufferPtr> messages = fragmenter.fragment(ipPacket(c.packet));
        ASSERT_EQ(messages.size(), c.messages.size()) << c.packet;
        for (size_t i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(messages[i]->size(), c.messages[i]) << c.packet << " message " << i;
            EXPECT_EQ(VpnMessage::dataHeader(messages[i])->fragmentByte, c.fragmentBytes[i]);
        }
    }
    PackageFragment fragmenter(1200);
    EXPECT_TRUE(fragmenter.fragment(ipPacket(0)).empty());
    EXPECT_EQ(fragmenter.nextPacketId(), 1u) << "an empty packet uses its id";
}

// A message as the socket hands it over: a buffer of exactly its size.
BufferPtr received(const BufferPtr& message)
{
    BufferPtr copy = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(message->size()));
    copy->append(message->data(), message->size());
    return copy;
}

TEST(PackageFragment, HalvesComeBackInEitherOrder)
{
    // (packet, threshold): halves of a usual packet and of a large one, each read into a buffer of
    // its own size, as the socket hands them over.
    for (const auto& [size, threshold] : {std::pair<size_t, uint32_t>{1500, 1200}, {8000, 7000}}) {
        for (bool reversed : {false, true}) {
            PackageFragment sender(threshold);
            PackageFragment receiver(threshold);
            const std::string original = text(ipPacket(size));
            std::vector<BufferPtr> messages = sender.fragment(ipPacket(size));
            ASSERT_EQ(messages.size(), 2u) << size;
            if (reversed) {
                std::swap(messages[0], messages[1]);
            }
            EXPECT_FALSE(receiver.reassemble(received(messages[0])));
            BufferPtr packet = receiver.reassemble(received(messages[1]));
            ASSERT_TRUE(packet) << size << " " << reversed;
            EXPECT_EQ(text(packet), original);
        }
    }
}

TEST(PackageFragment, FragmentsThatDoNotFitGiveNothing)
{
    PackageFragment sender(1200);
    PackageFragment receiver(1200);
    std::vector<BufferPtr> first = sender.fragment(ipPacket(1500));
    // A duplicate of the first half empties the slot; its partner then waits alone.
    BufferPtr copy = Singleton<BufferManager>::instance()->allocateFrame();
    copy->append(first[0]->data(), first[0]->size());
    EXPECT_FALSE(receiver.reassemble(first[0]));
    EXPECT_FALSE(receiver.reassemble(copy));
    EXPECT_FALSE(receiver.reassemble(first[1]));
    // A half whose length field lies about what it holds is not joined.
    PackageFragment other(1200);
    std::vector<BufferPtr> second = sender.fragment(ipPacket(1500));
    second[0]->data()[2] = 0x10;
    EXPECT_FALSE(other.reassemble(second[0]));
    EXPECT_FALSE(other.reassemble(second[1]));
    // Too short for a header.
    BufferPtr tiny = Singleton<BufferManager>::instance()->allocateSized(10);
    tiny->append("0123456789", 10);
    EXPECT_FALSE(other.reassemble(tiny));
}

TEST(PackageFragment, AWholeMessageComesBackAtOnce)
{
    PackageFragment sender(1200);
    PackageFragment receiver(1200);
    const std::string original = text(ipPacket(300));
    BufferPtr packet = receiver.reassemble(sender.fragment(ipPacket(300)).front());
    ASSERT_TRUE(packet);
    EXPECT_EQ(text(packet), original);
}

} // namespace
} // namespace kvproxy
