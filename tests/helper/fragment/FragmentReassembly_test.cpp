#include "fragment/FragmentReassembly.h"

#include <netinet/in.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fragment/hopPacket.h"
#include "fragment/packet.h"
#include "support/LogCapture.h"

namespace {

// The relay tunnel family and the multi-link family behave the same; every test runs on both.
template <typename Manager> class FragmentReassemblyTest : public ::testing::Test {
protected:
    using Packet = typename Manager::Packet;
    using Clock = typename Manager::Clock;

    FragmentReassemblyTest()
    {
        m_peerA.sin_family = AF_INET;
        m_peerA.sin_port = htons(5000);
        m_peerA.sin_addr.s_addr = htonl(0x0A000001);
        m_peerB = m_peerA;
        m_peerB.sin_addr.s_addr = htonl(0x0A000002);
    }

    std::shared_ptr<Packet> add(uint8_t id, uint8_t index, bool last, const std::string& bytes,
                                const sockaddr_in* peer = nullptr, typename Clock::duration after = {})
    {
        const sockaddr_in* from = peer != nullptr ? peer : &m_peerA;
        return m_manager.addFragmentAt(m_start + after, from, sizeof *from, bytes.data(), bytes.size(), id, index,
                                       last ? 1 : 0);
    }

    // The datagram as a tunnel takes it: fragmentCount entries gathered and joined.
    static std::string joined(const std::shared_ptr<Packet>& packet)
    {
        const int32_t count = packet->fragmentCount();
        if (count < 1) {
            return "<count " + std::to_string(count) + ">";
        }
        std::vector<iovec> entries(static_cast<size_t>(count));
        msghdr message{};
        message.msg_iov = entries.data();
        message.msg_iovlen = entries.size();
        if (packet->assemble(&message) != 0) {
            return "<assemble failed>";
        }
        std::string out;
        for (const iovec& entry : entries) {
            out.append(static_cast<const char*>(entry.iov_base), entry.iov_len);
        }
        return out;
    }

    Manager m_manager;
    typename Clock::time_point m_start = Clock::now();
    sockaddr_in m_peerA{};
    sockaddr_in m_peerB{};
};

using Families = ::testing::Types<packetManager, HopPacketManager>;
TYPED_TEST_SUITE(FragmentReassemblyTest, Families);

TYPED_TEST(FragmentReassemblyTest, SingleFragmentDatagramIsReturnedAtOnce)
{
    auto packet = this->add(9, 0, true, "whole");
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->fragmentCount(), 1);
    EXPECT_EQ(this->joined(packet), "whole");
    EXPECT_EQ(packet->peerAddressLength(), sizeof(sockaddr_in));
}

TYPED_TEST(FragmentReassemblyTest, OutOfOrderFragmentsCompleteWithTheLastMissingOne)
{
    EXPECT_FALSE(this->add(1, 2, true, "C"));
    EXPECT_FALSE(this->add(1, 0, false, "A"));
    EXPECT_FALSE(this->add(1, 0, false, "a")); // a duplicate replaces the first copy
    auto packet = this->add(1, 1, false, "B");
    ASSERT_TRUE(packet);
    EXPECT_EQ(this->joined(packet), "aBC");
    // The datagram left its slot: the same id starts afresh.
    EXPECT_FALSE(this->add(1, 1, true, "x"));
}

TYPED_TEST(FragmentReassemblyTest, LaterLastMarkOverridesAndExtraEntriesFailAssembly)
{
    EXPECT_FALSE(this->add(4, 3, true, "D"));
    EXPECT_FALSE(this->add(4, 0, false, "A"));
    auto packet = this->add(4, 1, true, "B");
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->fragmentCount(), 2);
    EXPECT_EQ(this->joined(packet), "<assemble failed>"); // the list still holds 4 entries
}

TYPED_TEST(FragmentReassemblyTest, MissingEntryAssemblesAsEmptyWithADebugLine)
{
    kvtest::LogCapture log;
    typename TestFixture::Packet packet(&this->m_peerA, sizeof this->m_peerA);
    EXPECT_FALSE(packet.addFragment("A", 1, 0, 0));
    EXPECT_FALSE(packet.addFragment("C", 1, 2, 1));
    EXPECT_EQ(packet.fragmentCount(), 3);
    iovec entries[3];
    msghdr message{};
    message.msg_iov = entries;
    message.msg_iovlen = 3;
    EXPECT_EQ(packet.assemble(&message), 0);
    EXPECT_EQ(entries[1].iov_base, nullptr);
    EXPECT_EQ(entries[1].iov_len, 0u);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"invalid fragment index 1 fragments 3\r\n"});
}

TYPED_TEST(FragmentReassemblyTest, CountIsZeroWithoutALastMark)
{
    typename TestFixture::Packet packet(nullptr, 0);
    EXPECT_FALSE(packet.addFragment("A", 1, 0x100, 0x100)); // only the low bytes count: index 0, not last
    EXPECT_EQ(packet.fragmentCount(), 0);
}

// Which slots a fragment releases: ids - 3 to - 5 go, - 1 and - 2 stay. A fragment that is refused
// (another peer's fragment for an id in use) releases them too.
struct ClearCase {
    uint8_t partialId;
    uint8_t triggerId;
    bool refusedTrigger;
    bool cleared;
};

TYPED_TEST(FragmentReassemblyTest, FragmentReleasesTheSlotsThreeToFiveBehind)
{
    const ClearCase cases[] = {{253, 2, false, true},   {254, 2, false, true},    {255, 2, false, true},
                               {0, 2, false, false},    {1, 2, false, false},     {195, 200, false, true},
                               {197, 200, false, true}, {194, 200, false, false}, {198, 200, false, false},
                               {195, 200, true, true},  {197, 200, true, true},   {198, 200, true, false}};
    for (const ClearCase& c : cases) {
        TypeParam manager;
        const auto now = TypeParam::Clock::now();
        if (c.refusedTrigger) {
            // The trigger's id is in use by peer A, so peer B's fragment is refused.
            manager.addFragmentAt(now, &this->m_peerA, sizeof this->m_peerA, "y", 1, c.triggerId, 0, 0);
        }
        manager.addFragmentAt(now, &this->m_peerA, sizeof this->m_peerA, "A", 1, c.partialId, 0, 0);
        const sockaddr_in* trigger = c.refusedTrigger ? &this->m_peerB : &this->m_peerA;
        const bool triggerTaken =
            manager.addFragmentAt(now, trigger, sizeof *trigger, "x", 1, c.triggerId, 0, 1) != nullptr;
        EXPECT_EQ(triggerTaken, !c.refusedTrigger);
        const bool completed =
            manager.addFragmentAt(now, &this->m_peerA, sizeof this->m_peerA, "B", 1, c.partialId, 1, 1) != nullptr;
        EXPECT_EQ(completed, !c.cleared) << int(c.partialId) << " after " << int(c.triggerId)
                                         << (c.refusedTrigger ? " (refused)" : "");
    }
}

// Two peers using one packet id at once must not be merged into one datagram.
TYPED_TEST(FragmentReassemblyTest, FragmentFromAnotherPeerIsNotMerged)
{
    EXPECT_FALSE(this->add(6, 0, false, "A1"));
    EXPECT_FALSE(this->add(6, 1, true, "B2", &this->m_peerB));
    EXPECT_FALSE(this->add(6, 0, false, "B1", &this->m_peerB));
    auto packet = this->add(6, 1, true, "A2");
    ASSERT_TRUE(packet);
    EXPECT_EQ(this->joined(packet), "A1A2");
    sockaddr_in kept{};
    std::memcpy(&kept, packet->peerAddress(), sizeof kept);
    EXPECT_EQ(kept.sin_addr.s_addr, this->m_peerA.sin_addr.s_addr);
}

// A partial datagram left behind when ids jumped (no fragment 3 to 5 ids later released it) must not
// be completed by a later datagram that reuses its id once the id has come round again.
TYPED_TEST(FragmentReassemblyTest, StalePartialIsNotCompletedByAReusedId)
{
    EXPECT_FALSE(this->add(7, 0, false, "old"));
    for (int id : {67, 127, 187, 247, 51}) {
        ASSERT_TRUE(this->add(static_cast<uint8_t>(id), 0, true, "filler"));
    }
    EXPECT_FALSE(this->add(7, 1, true, "new-tail"));
    auto packet = this->add(7, 0, false, "new-head");
    ASSERT_TRUE(packet);
    EXPECT_EQ(this->joined(packet), "new-headnew-tail");
}

TYPED_TEST(FragmentReassemblyTest, OldPartialIsNotCompletedAfterTheStaleTime)
{
    EXPECT_FALSE(this->add(8, 0, false, "old"));
    EXPECT_FALSE(this->add(8, 1, true, "tail", nullptr, TypeParam::staleAfter + std::chrono::seconds(1)));
    // Within the time a datagram still completes.
    EXPECT_FALSE(this->add(9, 0, false, "a"));
    EXPECT_TRUE(this->add(9, 1, true, "b", nullptr, TypeParam::staleAfter));
}

TYPED_TEST(FragmentReassemblyTest, DatagramLongerThanAnIpDatagramIsDropped)
{
    const std::string piece(30000, 'p');
    EXPECT_FALSE(this->add(3, 0, false, piece));
    EXPECT_FALSE(this->add(3, 1, false, piece));
    EXPECT_FALSE(this->add(3, 2, true, std::string(5536, 'q'))); // 65,536 bytes: dropped
    EXPECT_FALSE(this->add(3, 1, false, piece));                 // the partial one is gone
    EXPECT_FALSE(this->add(5, 0, false, piece));
    EXPECT_FALSE(this->add(5, 1, false, piece));
    EXPECT_FALSE(this->add(5, 1, false, piece)); // a duplicate does not count twice
    auto packet = this->add(5, 2, true, std::string(5535, 'q'));
    ASSERT_TRUE(packet);
    EXPECT_EQ(this->joined(packet).size(), 65535u);
}

} // namespace
