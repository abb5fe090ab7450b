/*
 * Covers the outbounds, which turn a matched rule into a decision, and the parts that create and
 * store them. OutboundCreatorRegister makes an outbound from a handler name, a family and a JSON
 * entry, and OutboundManager keeps the wrapped results by tag. Calling handle writes the decision
 * into an OutboundContext: main outbounds set the divert type on the remote endpoint, while the
 * deep-check ones leave it alone and use flags, delay and the packet buffer. The reply built for
 * "codAreaEcho" is checked byte by byte.
 */
#include "dispatcher/proxy/BlockOutbound.h"
#include "dispatcher/proxy/CodAreaReply.h"
#include "dispatcher/proxy/DeepCheckBlockOutbound.h"
#include "dispatcher/proxy/DeepCheckResponseOutbound.h"
#include "dispatcher/proxy/LocalOutbound.h"
#include "dispatcher/proxy/OutboundCreatorRegister.h"
#include "dispatcher/proxy/OutboundCreators.h"
#include "dispatcher/proxy/OutboundManager.h"
#include "dispatcher/proxy/TunnelOutbound.h"
#include "helper/dispatcher/DispatcherTestSupport.h"

namespace dispatcher {
namespace {

// Handler and family together select the creator: "block" exists in both families and gives a
// different outbound in each.
struct OutboundCase {
    const char* name;
    const char* handler;
    const char* family;
    const char* entry;
    const char* expectedDivert; // on an endpoint that starts as "x"
    uint32_t expectedFlags;
    uint32_t expectedDelay;
};

class Outbounds : public ::testing::TestWithParam<OutboundCase> {
protected:
    static void SetUpTestSuite()
    {
        // Fills the process-wide register once for the suite. Running it again would be harmless,
        // since a name already registered keeps its first creator.
        auto* creators = kvproxy::Singleton<OutboundCreatorRegister>::instance();
        registerDefaultOutboundCreators(*creators);
        registerDeepCheckOutboundCreators(*creators);
    }
};

TEST_P(Outbounds, WriteTheirDecision)
{
    const OutboundCase& c = GetParam();
    kvtest::LogCapture log;
    rapidjson::Document entry = test::parseJson(c.entry);
    OutboundPtr outbound = kvproxy::Singleton<OutboundCreatorRegister>::instance()->create(c.handler, c.family, entry);
    ASSERT_TRUE(outbound);
    auto remote = test::endpoint("10.0.0.1", 80, 6);
    // A starting value no outbound writes, so an untouched divert type can be told from one that
    // was set.
    remote->setDivertType("x");
    auto context = std::make_shared<OutboundContext>(remote);
    outbound->handle(context);
    EXPECT_EQ(remote->divertType(), c.expectedDivert);
    EXPECT_EQ(context->flags, c.expectedFlags);
    EXPECT_EQ(context->delay, c.expectedDelay);
    // Compared in both directions: the negative delay must be reported, and no other row may cause
    // that line, not even the delay given as text.
    EXPECT_EQ(log.contains("is negative, refused"), std::string(c.name) == "NegativeDelayKeepsDefaults") << log.text();

    // Without a remote endpoint the flag bit is still set.
    auto bare = std::make_shared<OutboundContext>();
    outbound->handle(bare);
    EXPECT_EQ(bare->flags, c.expectedFlags);
}

// A bad delay costs the whole setting, not just the delay. With "30" as text or -1, the valid type
// "echo" is dropped as well, so the flags stay 0. A delay of 0 is valid and still sets the echo
// flag. A divert type that is not text falls back to "tunnel".
INSTANTIATE_TEST_SUITE_P(
    Table, Outbounds,
    ::testing::Values(OutboundCase{"Local", "local", "", "{}", "local", OUTBOUND_FORWARD, 0},
                      OutboundCase{"Tunnel", "tunnel", "", "{}", "tunnel", OUTBOUND_FORWARD, 0},
                      OutboundCase{"TunnelCn2", "tunnel", "", R"({"setting":{"divertType":"cn2"}})", "cn2",
                                   OUTBOUND_FORWARD, 0},
                      OutboundCase{"TunnelNumberDivert", "tunnel", "", R"({"setting":{"divertType":5}})", "tunnel",
                                   OUTBOUND_FORWARD, 0},
                      OutboundCase{"Block", "block", "", "{}", "block", OUTBOUND_BLOCK, 0},
                      OutboundCase{"DeepCheckBlock", "block", "deepCheck", "{}", "x", OUTBOUND_DEEP_CHECK_BLOCK, 0},
                      OutboundCase{"Echo", "response", "deepCheck", R"({"setting":{"type":"echo","delay":30}})", "x",
                                   OUTBOUND_ECHO_RESPONSE, 30},
                      OutboundCase{"EchoZeroDelay", "response", "deepCheck", R"({"setting":{"type":"echo","delay":0}})",
                                   "x", OUTBOUND_ECHO_RESPONSE, 0},
                      OutboundCase{"DelayAsTextKeepsDefaults", "response", "deepCheck",
                                   R"({"setting":{"type":"echo","delay":"30"}})", "x", 0, 0},
                      OutboundCase{"NegativeDelayKeepsDefaults", "response", "deepCheck",
                                   R"({"setting":{"type":"echo","delay":-1}})", "x", 0, 0}),
    [](const ::testing::TestParamInfo<OutboundCase>& info) { return info.param.name; });

TEST(OutboundCreatorRegister, FamiliesAreSeparateAndFirstRegistrationStays)
{
    // A register of its own keeps the singleton out of this test, so the refused registration
    // below cannot be explained by another suite.
    OutboundCreatorRegister creators;
    registerDefaultOutboundCreators(creators);
    registerDeepCheckOutboundCreators(creators);
    rapidjson::Document entry = test::parseJson("{}");
    EXPECT_TRUE(std::dynamic_pointer_cast<BlockOutbound>(creators.create("block", "", entry)));
    EXPECT_TRUE(std::dynamic_pointer_cast<DeepCheckBlockOutbound>(creators.create("block", "deepCheck", entry)));
    EXPECT_FALSE(creators.create("response", "", entry));
    EXPECT_FALSE(creators.create("tunnel", "deepCheck", entry));
    // Handler names are case-sensitive: "Local" finds no creator.
    EXPECT_FALSE(creators.create("Local", "", entry));
    // The refused creator would return null, so getting a LocalOutbound on the next line proves
    // that the first one is still in place.
    EXPECT_FALSE(creators.registerCreator("local", "", [](const rapidjson::Value&) { return nullptr; }));
    EXPECT_TRUE(std::dynamic_pointer_cast<LocalOutbound>(creators.create("local", "", entry)));
}

TEST(OutboundManager, ReplacesByTagAndKeepsInsertionOrder)
{
    OutboundManager manager;
    EXPECT_FALSE(manager.add(nullptr));
    for (const char* tag : {"zeta", "alpha", "mid"}) {
        EXPECT_TRUE(manager.add(std::make_unique<WrapHandler>("local", tag, std::make_shared<LocalOutbound>())));
    }
    // Replaces the outbound under "alpha" but keeps its place, so the order below is still zeta,
    // alpha, mid.
    EXPECT_TRUE(manager.add(std::make_unique<WrapHandler>("block", "alpha", std::make_shared<BlockOutbound>())));
    // An empty tag is accepted by add but cannot be looked up and does not show up among the
    // handlers.
    EXPECT_TRUE(manager.add(std::make_unique<WrapHandler>("local", "", std::make_shared<LocalOutbound>())));
    EXPECT_EQ(manager.get("alpha")->handlerName(), "block");
    EXPECT_EQ(manager.get(""), nullptr);
    std::vector<std::string> order;
    for (OutboundHandler* handler : manager.handlers()) {
        order.push_back(handler->tag());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"zeta", "alpha", "mid"}));
}

// Makes a request whose byte i is 0xA0 + i, so a byte copied into a reply reveals where it came
// from. Offset 17 holds the request type; a buffer of 17 bytes or fewer has no such offset, and
// the guard keeps the write inside it.
PacketBufferPtr codRequest(uint8_t type, size_t size = 20)
{
    auto request = allocatePacketBuffer(size);
    for (size_t i = 0; i < size; ++i) {
        request->data()[i] = static_cast<uint8_t>(0xA0 + i);
    }
    if (size > 17) {
        request->data()[17] = type;
    }
    request->setSize(size);
    return request;
}

TEST(CodAreaReply, BuildsBothFormsAndRefusesOthers)
{
    kvtest::LogCapture log;
    for (uint8_t type : {0, 1}) {
        PacketBufferPtr request = codRequest(type);
        PacketBufferPtr reply = buildCodAreaReply(request);
        ASSERT_TRUE(reply);
        const uint8_t* r = reply->data();
        const uint8_t* q = request->data();
        EXPECT_EQ(reply->size(), type == 1 ? 29u : 27u);
        EXPECT_EQ(r[0], 0x29);
        // The reply swaps two fields of the request: bytes 1 to 4 come from offsets 9 to 12 (A9 to
        // AC), and bytes 5 to 12 from offsets 1 to 8 (A1 to A8).
        EXPECT_TRUE(std::equal(r + 1, r + 5, q + 9));
        EXPECT_TRUE(std::equal(r + 5, r + 13, q + 1));
        EXPECT_EQ(r[13], 0x01);
        EXPECT_EQ(r[14], type == 1 ? 0x02 : 0x00);
        // Offset 26 is the last byte of the 27-byte form, so it can be read for both types.
        EXPECT_EQ(r[26], type == 1 ? 0x01 : 0x00);
    }
    EXPECT_FALSE(buildCodAreaReply(codRequest(2)));
    EXPECT_TRUE(log.contains("cod request error:2"));
    // 17 bytes end at offset 16, one short of the type byte, so the request is refused.
    EXPECT_FALSE(buildCodAreaReply(codRequest(1, 17)));
    EXPECT_FALSE(buildCodAreaReply(nullptr));
}

TEST(DeepCheckResponseOutbound, CodAreaEchoReplacesBufferAndUnknownTypeWarns)
{
    kvtest::LogCapture log;
    auto context = std::make_shared<OutboundContext>();
    context->buffer = codRequest(1);
    DeepCheckResponseOutbound("codAreaEcho", 12).handle(context);
    EXPECT_EQ(context->flags, static_cast<uint32_t>(OUTBOUND_COD_AREA_ECHO));
    EXPECT_EQ(context->delay, 12u);
    ASSERT_TRUE(context->buffer);
    EXPECT_EQ(context->buffer->size(), 29u);

    // Four bytes are too few for a reply. The buffer becomes null while the flag is still set, so
    // code acting on this flag has to check the buffer first.
    auto shortRequest = std::make_shared<OutboundContext>();
    shortRequest->buffer = codRequest(1, 4);
    DeepCheckResponseOutbound("codAreaEcho", 12).handle(shortRequest);
    EXPECT_FALSE(shortRequest->buffer);
    EXPECT_EQ(shortRequest->flags, static_cast<uint32_t>(OUTBOUND_COD_AREA_ECHO));

    auto other = std::make_shared<OutboundContext>();
    DeepCheckResponseOutbound("ping", 5).handle(other);
    // An unsupported type is logged when it is handled and leaves the flags at 0.
    EXPECT_EQ(other->flags, 0u);
    EXPECT_TRUE(log.contains("deep check response,but resType is ping which we do not support"));
}

} // namespace
} // namespace dispatcher
