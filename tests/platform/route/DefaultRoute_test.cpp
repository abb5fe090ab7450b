// Reading default routes out of rtnetlink route dumps built here message by message.
#include "platform/route/DefaultRoute.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>

#include <gtest/gtest.h>

namespace platform {
namespace {

// Builds a netlink dump as raw bytes, message after message. m_start marks where the last message
// begins, and each step that adds bytes ends with finish(), which rewrites that message's length.
// attr(), u32() and address() extend the last message, so route() has to come first. A route with
// an interface index and an IPv4 gateway grows from 28 bytes (16 header, 12 body) to 36 and then
// 44.
class DumpBuilder {
public:
    // One RTM_NEWROUTE message; attributes are added to the last message.
    DumpBuilder& route(int family, unsigned char dstLen, unsigned char table = RT_TABLE_MAIN,
                       unsigned char type = RTN_UNICAST)
    {
        m_start = m_bytes.size();
        nlmsghdr header{};
        header.nlmsg_type = RTM_NEWROUTE;
        rtmsg body{};
        body.rtm_family = static_cast<unsigned char>(family);
        body.rtm_dst_len = dstLen;
        body.rtm_table = table;
        body.rtm_type = type;
        append(&header, sizeof header);
        append(&body, sizeof body);
        finish();
        return *this;
    }
    DumpBuilder& attr(unsigned short type, const void* data, size_t size)
    {
        rtattr header{};
        header.rta_type = type;
        // The length covers the attribute's header and data but not the padding: 4 + 4 = 8 for a
        // 32-bit value.
        header.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
        append(&header, sizeof header);
        append(data, size);
        // Padding goes in before finish(), so the message length includes it and the next header
        // starts aligned.
        pad();
        finish();
        return *this;
    }
    DumpBuilder& u32(unsigned short type, uint32_t value) { return attr(type, &value, sizeof value); }
    DumpBuilder& address(unsigned short type, int family, const char* text)
    {
        // Large enough for either family; an IPv4 address fills the first 4 bytes and only those
        // are appended. The text must be a valid address, or the bytes stay unset.
        unsigned char bytes[16];
        inet_pton(family, text, bytes);
        return attr(type, bytes, family == AF_INET ? 4 : 16);
    }
    DumpBuilder& done()
    {
        // Starts a new message, so the length written next belongs to the end marker and not to
        // the route before it.
        m_start = m_bytes.size();
        nlmsghdr header{};
        header.nlmsg_type = NLMSG_DONE;
        append(&header, sizeof header);
        finish();
        return *this;
    }
    RouteDumpChunk parse() const { return parseRouteDump(m_bytes.data(), m_bytes.size()); }

private:
    void append(const void* data, size_t size)
    {
        const auto* bytes = static_cast<const unsigned char*>(data);
        m_bytes.insert(m_bytes.end(), bytes, bytes + size);
    }
    // Rounds up to a multiple of 4 with zero bytes: 29 becomes 32, while 28 stays 28. Padding the
    // whole buffer aligns the message too, since each message starts on such a multiple.
    void pad() { m_bytes.resize((m_bytes.size() + 3) & ~size_t{3}); }
    void finish()
    {
        const auto length = static_cast<uint32_t>(m_bytes.size() - m_start);
        // The length is the first field of nlmsghdr, so it is written right at the message's
        // start. memcpy avoids treating the byte buffer as a header object.
        std::memcpy(m_bytes.data() + m_start, &length, sizeof length);
    }

    std::vector<unsigned char> m_bytes;
    size_t m_start = 0;
};

TEST(RouteDump, TakesMainTableDefaultRoutesOnly)
{
    // Six routes go in and two come out: the first IPv4 one and the IPv6 one. The others fail on
    // one point each: prefix length 8, the local table, the unreachable type, and no interface
    // index.
    const RouteDumpChunk chunk = DumpBuilder()
                                     .route(AF_INET, 0)
                                     .u32(RTA_OIF, 2)
                                     .u32(RTA_PRIORITY, 100)
                                     .address(RTA_GATEWAY, AF_INET, "192.0.2.1")
                                     .route(AF_INET, 8) // not a default route
                                     .u32(RTA_OIF, 3)
                                     .route(AF_INET, 0, RT_TABLE_LOCAL)
                                     .u32(RTA_OIF, 4)
                                     .route(AF_INET, 0, RT_TABLE_MAIN, RTN_UNREACHABLE)
                                     .u32(RTA_OIF, 5)
                                     .route(AF_INET6, 0)
                                     .u32(RTA_OIF, 6)
                                     .address(RTA_GATEWAY, AF_INET6, "fe80::1")
                                     .route(AF_INET, 0) // no interface
                                     .done()
                                     .parse();
    EXPECT_TRUE(chunk.done);
    EXPECT_FALSE(chunk.failed);
    // Stops the test here on a wrong count, before the elements are indexed.
    ASSERT_EQ(2u, chunk.routes.size());
    EXPECT_EQ(2u, chunk.routes[0].interfaceIndex);
    EXPECT_EQ(100u, chunk.routes[0].metric);
    EXPECT_EQ("192.0.2.1", chunk.routes[0].gateway);
    EXPECT_EQ(AF_INET6, chunk.routes[1].family);
    EXPECT_EQ("fe80::1", chunk.routes[1].gateway);
}

TEST(RouteDump, TableAttributeOverridesTheHeader)
{
    // The header's table field is one byte and cannot hold an id such as 1000, so the attribute
    // decides. Here it turns an unspecified table into main and the route is kept; in the second
    // dump it turns main into 1000 and the route is dropped.
    const RouteDumpChunk chunk =
        DumpBuilder().route(AF_INET, 0, RT_TABLE_UNSPEC).u32(RTA_TABLE, RT_TABLE_MAIN).u32(RTA_OIF, 7).parse();
    ASSERT_EQ(1u, chunk.routes.size());
    // No end marker was added, so the dump counts as unfinished even though its route was read.
    EXPECT_FALSE(chunk.done);
    const RouteDumpChunk other =
        DumpBuilder().route(AF_INET, 0, RT_TABLE_MAIN).u32(RTA_TABLE, 1000).u32(RTA_OIF, 7).parse();
    EXPECT_TRUE(other.routes.empty());
}

TEST(RouteDump, FirstNextHopOfAMultipathRoute)
{
    // Laid out as in the message: an 8-byte next hop, then its nested gateway attribute of 4 + 4
    // bytes, 16 in all without gaps.
    struct {
        rtnexthop hop;
        rtattr gatewayHeader;
        unsigned char gateway[4];
    } hops{};
    // The hop's length includes its nested attribute; with the bare 8 bytes the gateway would lie
    // outside the hop.
    hops.hop.rtnh_len = sizeof hops;
    hops.hop.rtnh_ifindex = 9;
    hops.gatewayHeader.rta_type = RTA_GATEWAY;
    hops.gatewayHeader.rta_len = RTA_LENGTH(4);
    inet_pton(AF_INET, "198.51.100.1", hops.gateway);
    const RouteDumpChunk chunk = DumpBuilder().route(AF_INET, 0).attr(RTA_MULTIPATH, &hops, sizeof hops).parse();
    ASSERT_EQ(1u, chunk.routes.size());
    // The route carries no RTA_OIF of its own, so index 9 can only come from the hop.
    EXPECT_EQ(9u, chunk.routes[0].interfaceIndex);
    EXPECT_EQ("198.51.100.1", chunk.routes[0].gateway);
}

TEST(RouteDump, TruncatedAndShortInputIsSkipped)
{
    // Six bytes are fewer than the 16 of a message header, so no message can be read from them.
    const unsigned char junk[] = {0xff, 0xff, 0, 0, 24, 0};
    EXPECT_TRUE(parseRouteDump(junk, sizeof junk).routes.empty());
    // A null pointer is accepted together with size 0 and gives an empty result.
    EXPECT_TRUE(parseRouteDump(nullptr, 0).routes.empty());
}

} // namespace
} // namespace platform
