// The delay camouflage ruler from its configuration texts to its answers: the "delay" and "ip"
// readers, the most specific network for an address, names and their parents, resolved addresses,
// and echo requests answered in place on the tun path (after the delay, only the last of a burst).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>

#include "common/ClientConfigure.h"
#include "common/ip/IPv4Addr.h"
#include "helper/session/RecordingSession.h"
#include "lwip/inet_chksum.h"
#include "protocol/DelayCamouflageRuler.h"
#include "support/JsonDocument.h"

namespace kvtest {
namespace {

using kvproxy::DelayCamouflageRuler;
using kvproxy::DelayRange;
using kvproxy::IpMask;

// Checks the delay camouflage in three steps: the text readers alone, address and name lookups in
// rulers built from JSON rules, and echo requests that a ruler rewrites into replies within their
// own buffer. The fixture loads the rules and turns a lookup into a plain number, and a packet
// builder supplies requests with correct checksums. Only the VPN test runs the event loop; it
// first sets the mode in the ClientConfigure singleton, which the fixture resets around each test.
// Addresses are numbers with the first octet in the top byte, and ip() must be given a valid
// address because it dereferences the reader's result directly.
uint32_t ip(const char* text)
{
    return *kvproxy::IPv4::readAddress(text);
}

// An upper bound of 0 marks a fixed delay of lower milliseconds; no expected value means the text
// is refused.
struct DelayTextCase {
    const char* text;
    std::optional<DelayRange> expected;
};

TEST(DelayText, ReadsFixedAndRangedDelays)
{
    // The ends of a pair may come in either order, so "150-50" reads as 50 to 150. A zero first
    // end is raised to 1 ("0-40" gives 1 to 40), while a zero second end counts as none ("100-0"
    // is a fixed 100). Spaces are accepted around the ends of a pair but not before a single
    // number, and a number too large for int32_t stops at 2147483647.
    const DelayTextCase cases[] = {
        {"80", DelayRange{80, 0}},
        {"80ms", DelayRange{80, 0}},
        {"50-150", DelayRange{50, 150}},
        {" 50 - 150 ", DelayRange{50, 150}},
        {"-80", DelayRange{80, 0}},
        {"150-50", DelayRange{50, 150}},
        {"0-40", DelayRange{1, 40}},
        {"100-0", DelayRange{100, 0}},
        {"0-0", std::nullopt},
        {"0", std::nullopt},
        {" 80", std::nullopt},
        {"abc", std::nullopt},
        {"1-2-3", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"a-5", std::nullopt},
        {"99999999999999999999", DelayRange{2147483647, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = kvproxy::parseDelayText(c.text);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(got->lower, c.expected->lower);
            EXPECT_EQ(got->upper, c.expected->upper);
        }
    }
}

struct IpMaskCase {
    const char* text;
    bool valid;
    const char* address;
    uint32_t mask;
};

TEST(IpMaskText, ReadsAddressesPrefixesAndDottedMasks)
{
    const IpMaskCase cases[] = {
        {"10.0.0.1", true, "10.0.0.1", 0xFFFFFFFF},
        {"10.0.0.0/8", true, "10.0.0.0", 0xFF000000},
        {"10.0.0.1/40", true, "10.0.0.1", 0xFF000000}, // the length counts modulo 32
        {"10.0.0.1/32", true, "10.0.0.1", 0xFFFFFFFF},
        {"10.0.0.1/0", true, "10.0.0.1", 0},
        {"10.0.0.1/x", true, "10.0.0.1", 0xFFFFFFFF},
        {"10.0.0.1:255.255.255.0", true, "10.0.0.1", 0xFFFFFF00},
        {" 10.0.0.1 / 24 ", true, "10.0.0.1", 0xFFFFFF00},
        {"10.0.0.1:bad", false, "", 0},
        {"host.test", false, "", 0},
        {"/", false, "", 0},
        {":", false, "", 0},
        {"300.0.0.1/8", false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = kvproxy::parseIpMask(c.text);
        ASSERT_EQ(std::holds_alternative<IpMask>(got), c.valid);
        // Refused rows hold an empty address, which must not reach ip().
        if (c.valid) {
            EXPECT_EQ(std::get<IpMask>(got).address, ip(c.address));
            EXPECT_EQ(std::get<IpMask>(got).mask, c.mask);
        }
    }
}

class CamouflageRuler : public ::testing::Test {
protected:
    // Reset before and after, so that neither a mode left by an earlier test nor the one set by
    // the VPN test carries over.
    void SetUp() override { kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance(); }
    void TearDown() override { kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance(); }

    std::shared_ptr<DelayCamouflageRuler> make(const std::string& rules)
    {
        auto ruler = std::make_shared<DelayCamouflageRuler>(io);
        const rapidjson::Document document = configDocument(rules);
        // The document lives only until this function returns, so the ruler must not depend on it
        // after init().
        ruler->init(document);
        return ruler;
    }
    // The delay for the address, -1 when none.
    static int32_t delayOf(DelayCamouflageRuler& ruler, const char* address)
    {
        int32_t delay = -1;
        return ruler.getDelay(ip(address), delay) ? delay : -1;
    }

    // Shared with the ruler; work queued on it waits until a test runs it.
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
};

TEST_F(CamouflageRuler, MostSpecificNetworkWinsAndTheDefaultCatchesTheRest)
{
    auto ruler = make(R"([{"delay":"80","ip":["10.0.0.0/8"]},{"delay":"240","ip":["10.0.5.0/24"]}])");
    EXPECT_EQ(delayOf(*ruler, "10.0.5.7"), 240);
    EXPECT_EQ(delayOf(*ruler, "10.0.6.1"), 80);
    EXPECT_EQ(delayOf(*ruler, "11.0.0.1"), -1);
    ruler->init(configDocument(R"([{"delay":"30","ip":["0.0.0.0/0"]},{"delay":"31","ip":["0.0.0.0/0"]}])"));
    EXPECT_EQ(delayOf(*ruler, "11.0.0.1"), 30); // the first default stays
}

TEST_F(CamouflageRuler, EntriesOfOneElementApplyInTextOrderAndLaterElementsOverride)
{
    auto oneElement = make(R"([{"delay":"80","ip":["10.0.0.0/16","10.0.0.0/8"]}])");
    EXPECT_EQ(delayOf(*oneElement, "10.9.0.1"), 80); // "10.0.0.0/8" sorts after /16 and replaces it
    auto twoElements = make(R"([{"delay":"80","ip":["10.0.0.0/8"]},{"delay":"90","ip":["10.0.0.0/16"]}])");
    EXPECT_EQ(delayOf(*twoElements, "10.0.0.1"), 90);
    EXPECT_EQ(delayOf(*twoElements, "10.9.0.1"), -1);
}

TEST_F(CamouflageRuler, IllTypedEntriesAreSkipped)
{
    auto ruler = make(R"([7, {"ip":["10.0.0.1"]}, {"delay":5,"ip":["10.0.0.2"]}, {"delay":"","ip":["10.0.0.3"]},
                          {"delay":"abc","ip":["10.0.0.4"]}, {"delay":"70","ip":"10.0.0.5"},
                          {"delay":"60","ip":[1,"0.0.0.0","0.0.0.0/8","10.0.0.0/0","bad","10.0.0.6"]}])");
    for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "12.0.0.1"}) {
        EXPECT_EQ(delayOf(*ruler, address), -1) << address;
    }
    EXPECT_EQ(delayOf(*ruler, "10.0.0.6"), 60);
    // The rules must be an array; a bare object, though its content is well formed, sets no delay.
    auto none = make(R"({"delay":"80","ip":["10.0.0.1"]})");
    EXPECT_EQ(delayOf(*none, "10.0.0.1"), -1);
}

TEST_F(CamouflageRuler, RangeDrawsEveryValueWithinItsBounds)
{
    auto ruler = make(R"([{"delay":"50-150","ip":["10.0.0.1"]}])");
    std::set<int32_t> seen;
    // Each lookup draws again. There are 150 - 50 + 1 = 101 values, and if they are equally
    // likely, 5000 draws miss a given one with a chance of (100/101)^5000, below 1e-21, so the
    // exact count is a stable check.
    for (int i = 0; i < 5000; ++i) {
        seen.insert(delayOf(*ruler, "10.0.0.1"));
    }
    EXPECT_EQ(seen.size(), 101U);
    EXPECT_EQ(*seen.begin(), 50);
    EXPECT_EQ(*seen.rbegin(), 150);
}

TEST_F(CamouflageRuler, DomainsMatchThemselvesAndTheirChildren)
{
    // A name is matched by whole labels and the nearest configured parent wins: y.x.b.c takes 90
    // from x.b.c and not 80 from b.c. Neither b.cc, which merely begins alike, nor the parent c
    // matches; an empty range means no delay.
    auto ruler = make(R"([{"delay":"80","domain":["b.c"]},{"delay":"90","domain":["x.b.c","Upper.TEST"]}])");
    EXPECT_EQ(ruler->getDomainDelay("b.c"), (DelayRange{80, 0}));
    EXPECT_EQ(ruler->getDomainDelay("a.b.c"), (DelayRange{80, 0}));
    EXPECT_EQ(ruler->getDomainDelay("y.x.b.c"), (DelayRange{90, 0}));
    EXPECT_EQ(ruler->getDomainDelay("b.cc"), DelayRange{});
    EXPECT_EQ(ruler->getDomainDelay("c"), DelayRange{});
    EXPECT_EQ(ruler->getDomainDelay("upper.test"), (DelayRange{90, 0})); // names compare without case
}

TEST_F(CamouflageRuler, ResolvedAddressesJoinButAKnownAddressKeepsItsRange)
{
    auto ruler = make(R"([{"delay":"80","ip":["10.0.0.0/8"]}])");
    EXPECT_EQ(delayOf(*ruler, "10.0.0.1"), 80);
    ruler->addDelayIp(ip("10.0.0.1"), DelayRange{300, 0});
    ruler->addDelayIp(ip("10.0.0.2"), DelayRange{300, 0});
    ruler->addDelayIp(ip("10.0.0.3"), DelayRange{});
    EXPECT_EQ(delayOf(*ruler, "10.0.0.1"), 80);
    EXPECT_EQ(delayOf(*ruler, "10.0.0.2"), 300);
    EXPECT_EQ(delayOf(*ruler, "10.0.0.3"), 80);
}

// An 84-byte echo request from 10.10.10.2 to `to`, IHL 5, identifier 0x1234, sequence 7.
std::vector<uint8_t> echoPacket(const char* to, uint8_t type = 8)
{
    std::vector<uint8_t> p(84, 0);
    // Version 4 and a header of 5 words, 20 bytes. The 84 bytes are this header, 8 bytes of ICMP
    // header and 56 of data.
    p[0] = 0x45;
    p[3] = 84;
    p[4] = 0xAB;
    p[8] = 64;
    p[9] = 1;
    const uint32_t from = ip("10.10.10.2");
    const uint32_t dest = ip(to);
    for (int i = 0; i < 4; ++i) {
        p[12 + i] = static_cast<uint8_t>(from >> (24 - 8 * i));
        p[16 + i] = static_cast<uint8_t>(dest >> (24 - 8 * i));
    }
    p[20] = type;
    p[24] = 0x12;
    p[25] = 0x34;
    p[27] = 7;
    // Each data byte holds its own offset, so moved or overwritten data would show in a
    // comparison.
    for (size_t i = 28; i < p.size(); ++i) {
        p[i] = static_cast<uint8_t>(i);
    }
    // Both checksum fields must still be zero when their sums are taken. inet_chksum returns the
    // value ready to be stored, so it is copied without a byte swap. The ICMP sum covers 84 - 20 =
    // 64 bytes.
    u16_t sum = inet_chksum(p.data() + 20, 64);
    std::memcpy(p.data() + 22, &sum, 2);
    sum = inet_chksum(p.data(), 20);
    std::memcpy(p.data() + 10, &sum, 2);
    return p;
}

TEST_F(CamouflageRuler, EchoRequestBecomesItsReplyInPlace)
{
    auto ruler = make(R"([{"delay":"80","ip":["10.0.0.1"]}])");
    const std::vector<uint8_t> request = echoPacket("10.0.0.1");
    kvproxy::BufferPtr packet = bufferOf(request);
    ASSERT_TRUE(ruler->handlePacket(packet)); // taken; no callback outside the VPN mode: never answered
    // Read from the same buffer that was handed in, as the reply is written over the request.
    const std::vector<uint8_t> reply(packet->data(), packet->data() + packet->size());
    ASSERT_EQ(reply.size(), request.size());
    EXPECT_EQ(reply[20], 0);
    EXPECT_TRUE(std::equal(reply.begin() + 12, reply.begin() + 16, request.begin() + 16));
    EXPECT_TRUE(std::equal(reply.begin() + 16, reply.begin() + 20, request.begin() + 12));
    EXPECT_TRUE(std::equal(reply.begin() + 24, reply.end(), request.begin() + 24)); // id, sequence, data
    EXPECT_EQ(reply[8], request[8]);
    // A sum taken over data that includes its own correct checksum comes out as 0, so no expected
    // value is needed.
    EXPECT_EQ(inet_chksum(reply.data(), 20), 0);
    EXPECT_EQ(inet_chksum(reply.data() + 20, 64), 0);
}

// Bytes behind the packet's total length (a padded buffer) are no part of the ICMP message: its
// checksum covers the message alone, and the padding stays as it was.
TEST_F(CamouflageRuler, PaddingBehindThePacketStaysOutOfTheReplysChecksum)
{
    auto ruler = make(R"([{"delay":"80","ip":["10.0.0.1"]}])");
    std::vector<uint8_t> request = echoPacket("10.0.0.1");
    // The buffer grows to 90 bytes while the header's total length stays 84.
    request.insert(request.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02});
    kvproxy::BufferPtr packet = bufferOf(request);
    ASSERT_TRUE(ruler->handlePacket(packet));
    const std::vector<uint8_t> reply(packet->data(), packet->data() + packet->size());
    EXPECT_EQ(reply[20], 0);
    EXPECT_EQ(inet_chksum(reply.data(), 20), 0);
    // Still 64 bytes and not 70. The six padding bytes add up to 0x9E9F in ones' complement, so a
    // checksum that included them would not give 0 here.
    EXPECT_EQ(inet_chksum(reply.data() + 20, 64), 0);
    EXPECT_TRUE(std::equal(reply.begin() + 84, reply.end(), request.begin() + 84));
}

TEST_F(CamouflageRuler, OnlyEchoRequestsToDelayedAddressesAreTaken)
{
    auto ruler = make(R"([{"delay":"80","ip":["10.0.0.1"]}])");
    EXPECT_FALSE(ruler->handlePacket(bufferOf(echoPacket("10.0.0.1", 0))));
    EXPECT_FALSE(ruler->handlePacket(bufferOf(echoPacket("10.0.0.1", 13))));
    EXPECT_FALSE(ruler->handlePacket(bufferOf(echoPacket("10.0.0.2"))));
    std::vector<uint8_t> cut = echoPacket("10.0.0.1");
    // Leaves 3 of the 8 bytes of the ICMP header, while the total length still says 84.
    cut.resize(23);
    EXPECT_FALSE(ruler->handlePacket(bufferOf(cut)));
    std::vector<uint8_t> longHeader = echoPacket("10.0.0.1");
    longHeader[0] = 0x4F; // 60 header bytes: the ICMP type would lie behind the 84 bytes' middle
    // Only 2 bytes remain behind the 60-byte header, too few for an echo header.
    longHeader.resize(62);
    EXPECT_FALSE(ruler->handlePacket(bufferOf(longHeader)));
    std::vector<uint8_t> longerThanGiven = echoPacket("10.0.0.1");
    longerThanGiven[3] = 200; // total length beyond the 84 bytes
    EXPECT_FALSE(ruler->handlePacket(bufferOf(longerThanGiven)));
    std::vector<uint8_t> fragment = echoPacket("10.0.0.1");
    // A fragment carries only part of the message, so the whole message's checksum cannot be
    // worked out from it.
    fragment[6] = 0x20; // more fragments follow
    EXPECT_FALSE(ruler->handlePacket(bufferOf(fragment)));
    EXPECT_FALSE(ruler->handlePacket(nullptr));
}

TEST_F(CamouflageRuler, VpnPathAnswersOnlyTheLastOfABurstAfterItsDelay)
{
    // Set before the ruler is made and any packet is offered; in this mode the replies go to the
    // packet callback.
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->defaultConfig().m_mode = 2;
    auto ruler = make(R"([{"delay":"150","ip":["10.0.0.1"]}])");
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::vector<uint8_t>>> replies;
    ruler->setPacketCallback([&](const kvproxy::BufferPtr& packet) {
        replies.emplace_back(std::chrono::steady_clock::now(),
                             std::vector<uint8_t>(packet->data(), packet->data() + packet->size()));
    });
    std::vector<uint8_t> first = echoPacket("10.0.0.1");
    std::vector<uint8_t> second = echoPacket("10.0.0.1");
    // The sequence number tells the two requests apart, so the reply shows which of them was
    // answered.
    second[27] = 8; // the next sequence number
    u16_t sum = 0;
    // The old checksum must be cleared first, or it would count in the new sum.
    second[22] = second[23] = 0;
    sum = inet_chksum(second.data() + 20, 64);
    std::memcpy(second.data() + 22, &sum, 2);
    ASSERT_TRUE(ruler->handlePacket(bufferOf(first)));
    // Taken before the call, so the measured time can only be longer than the ruler's own wait,
    // not shorter.
    const auto secondSent = std::chrono::steady_clock::now();
    // The loop has not run since the first request, so that one is still waiting when this one
    // arrives.
    ASSERT_TRUE(ruler->handlePacket(bufferOf(second)));
    ASSERT_TRUE(runUntil(*io, [&] { return !replies.empty(); }));
    // The context may have stopped in the wait above, and run_for would then return at once and
    // miss a stray reply.
    io->restart();
    io->run_for(std::chrono::milliseconds(300)); // a stray first reply would come within this
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(replies[0].second[27], 8);
    // 150 ms are 153 ticks of 1/1024 s, counted from the tick the request came in: at least 152
    // whole ticks after it.
    EXPECT_GE(replies[0].first - secondSent, std::chrono::microseconds(152 * 1000000 / 1024));
}

} // namespace
} // namespace kvtest
