/*
 * Checks ParseGeoSiteList from raw protobuf bytes to a filled list or a refusal. Inputs are
 * hand-written bytes or text run through GeoSiteFixture, sometimes with extra bytes appended.
 * Accepted input must yield its sites in file order, while refused input must return false, name
 * the reason in the error text and leave the list empty.
 */
#include "domainmatch/GeoSiteParser.h"

#include "GeoSiteFixture.h"

#include <gtest/gtest.h>

namespace Router::test {
namespace {

TEST(GeoSiteParser, DecodesTheSmallestRealFile)
{
    // Lengths nest: 0x15 (21) covers the code field (2 + 2) and the domain field (2 + 15), and
    // 0x0F (15) covers the type (2) and the value (2 + 11). With the outer two-byte header that
    // makes 23. The literal is split because a hex escape would swallow a following "a", "b" or
    // "e" as another digit.
    const std::string bytes("\x0A\x15\x0A\x02"
                            "ab"
                            "\x12\x0F\x08\x02\x12\x0B"
                            "example.com",
                            23);
    routercommon::GeoSiteList list;
    std::string error;
    ASSERT_TRUE(ParseGeoSiteList(bytes, list, error)) << error;
    ASSERT_EQ(list.site_size(), 1);
    EXPECT_EQ(list.site(0).country_code(), "ab");
    ASSERT_EQ(list.site(0).domain_size(), 1);
    EXPECT_EQ(list.site(0).domain(0).type(), routercommon::Domain::RootDomain);
    EXPECT_EQ(list.site(0).domain(0).value(), "example.com");
}

TEST(GeoSiteParser, KeepsEverySiteEntryAndAttribute)
{
    GeoSiteFixture fx;
    // Type 7 is outside the enum; proto3 enums are open, so it stays.
    std::string bytes = fx.encode(R"(
        site { country_code: "ab" domain { type: Full value: "a.com" } }
        site { country_code: "ab" domain { type: Plain value: "kw"
                                           attribute { key: "ads" bool_value: true }
                                           attribute { key: "n" int_value: -3 } } }
        site { domain { value: "nocode" } }
        site { country_code: "cd" domain { type: 7 value: "x" } }
    )");
    bytes += std::string("\x78\x2a", 2); // unknown field 15 (varint 42) at the top level
    routercommon::GeoSiteList list;
    std::string error;
    ASSERT_TRUE(ParseGeoSiteList(bytes, list, error)) << error;
    // Two sites share the code "ab" and must stay separate, not merged; the one without a code
    // reads back as an empty string.
    ASSERT_EQ(list.site_size(), 4);
    EXPECT_EQ(list.site(0).country_code(), "ab");
    EXPECT_EQ(list.site(1).country_code(), "ab");
    ASSERT_EQ(list.site(1).domain(0).attribute_size(), 2);
    EXPECT_TRUE(list.site(1).domain(0).attribute(0).bool_value());
    EXPECT_EQ(list.site(1).domain(0).attribute(1).int_value(), -3);
    EXPECT_EQ(list.site(2).country_code(), "");
    EXPECT_EQ(static_cast<int>(list.site(3).domain(0).type()), 7);
}

TEST(GeoSiteParser, EmptyFileIsAnEmptyList)
{
    routercommon::GeoSiteList list;
    std::string error;
    EXPECT_TRUE(ParseGeoSiteList({}, list, error));
    EXPECT_EQ(list.site_size(), 0);
}

TEST(GeoSiteParser, DamagedFilesAreRefusedWhole)
{
    GeoSiteFixture fx;
    const std::string good = fx.encode(R"(
        site { country_code: "ab" domain { type: RootDomain value: "example.com" } }
        site { country_code: "cd" domain { type: Full value: "x.org" } }
    )");
    const std::string badUtf8 = fx.encode(R"(
        site { country_code: "ab" domain { type: RootDomain value: "ok.com" } }
        site { country_code: "cd" domain { type: RootDomain value: "\377x" } }
    )");
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    // The length 0x7f claims 127 bytes where two remain. Tag 0x0f is field 1 with wire type 7, and
    // 0x7b opens a group for field 15 that is never closed. Field number zero needs the explicit
    // size because its first byte is NUL.
    const Case cases[] = {
        {"truncated", good.substr(0, good.size() - 3), "truncated"},
        {"cut inside a varint", good + "\x0a\xff", "truncated"},
        {"length past the end", std::string("\x0a\x7f\x0a\x01", 4), "truncated"},
        {"field number zero", std::string("\x00\x01", 2), "bad field tag"},
        {"reserved wire type", good + "\x0f", "truncated or malformed"},
        {"unterminated group", good + "\x7b\x08\x01", "truncated or malformed"},
        {"text that is not UTF-8", badUtf8, "UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        routercommon::GeoSiteList list;
        // A leftover site shows that a refusal also clears what the caller's list held before the
        // call.
        list.add_site()->set_country_code("stale");
        std::string error;
        EXPECT_FALSE(ParseGeoSiteList(c.bytes, list, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(list.site_size(), 0); // nothing half-read, nothing stale
    }
}

TEST(GeoSiteParser, RecordCountIsBoundedBeforeDecoding)
{
    // Each empty site costs two bytes of input but a whole object once decoded: 8 MB of them once
    // took 340 MB and 4 s to decode.
    std::string bytes;
    // 2^22 sites at two bytes each give 8 MiB of well-formed input, so only the record limit can
    // refuse it.
    for (size_t i = 0; i < (size_t{1} << 22); ++i) {
        // The size argument keeps the zero length byte, which would otherwise end the literal.
        bytes += std::string("\x0a\x00", 2);
    }
    routercommon::GeoSiteList list;
    std::string error;
    EXPECT_FALSE(ParseGeoSiteList(bytes, list, error));
    EXPECT_NE(error.find("records"), std::string::npos) << error;
    EXPECT_EQ(list.site_size(), 0);
}

} // namespace
} // namespace Router::test
