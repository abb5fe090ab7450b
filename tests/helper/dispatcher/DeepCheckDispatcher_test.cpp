/*
 * Builds deep-check dispatchers from JSON settings and sends single packets through them.
 * Construction reads the routing rules and the outbounds, logging whatever it cannot use; dispatch
 * then picks a rule, finds the handler by the rule's tag, and lets it set flags on the outbound
 * context. The tests read those flags and the captured log, so each capture is created before the
 * dispatcher it observes.
 */
#include "dispatcher/DeepCheckDispatcher.h"

#include "dispatcher/proxy/OutboundCreators.h"
#include "helper/dispatcher/DispatcherTestSupport.h"

namespace dispatcher {
namespace {

// Sends one packet to a fixed endpoint on port 9, protocol 17, and returns the resulting flags, 0
// if no handler set one. Exactly four bytes are copied, so a payload must have at least four. The
// default is the four text characters 0a0b, not the bytes 0x0a 0x0b.
uint32_t dispatchPacket(DeepCheckDispatcher& dispatcher, uint32_t ordinal, const char* payload = "0a0b")
{
    auto buffer = copyPacketBuffer(reinterpret_cast<const uint8_t*>(payload), 4);
    auto outbound = std::make_shared<OutboundContext>();
    outbound->buffer = buffer;
    dispatcher.Dispatch(std::make_shared<RoutingContext>(test::endpoint("1.1.1.1", 9, 17), "", buffer, ordinal),
                        outbound);
    return outbound->flags;
}

TEST(DeepCheckDispatcher, FirstMatchingRuleWinsWhateverItsOutbound)
{
    kvtest::LogCapture log;
    rapidjson::Document setting = test::parseJson(R"({
        "routing": {"rules": [{"outboundTag": "drop", "packetCount": 2}, {"outboundTag": "echo"},
                              {"outboundTag": "missing"}]},
        "outbounds": [{"tag": "echo", "handler": "response", "setting": {"type": "echo", "delay": 5}},
                      {"tag": "drop", "handler": "block"}, {"tag": "t", "handler": "tunnel"}, {"tag": 1}]})");
    DeepCheckDispatcher dispatcher(setting);
    // packetCount 2 covers packet 1, so the drop rule wins although echo is the first outbound
    // listed. Packet 3 is past that count and falls through to the echo rule, which has no
    // conditions; the rule after it is not reached.
    EXPECT_EQ(dispatchPacket(dispatcher, 1), uint32_t{OUTBOUND_DEEP_CHECK_BLOCK});
    EXPECT_EQ(dispatchPacket(dispatcher, 3), uint32_t{OUTBOUND_ECHO_RESPONSE});
    // Unusable outbounds are logged and skipped, and the valid ones beside them keep working.
    EXPECT_TRUE(log.contains("deep check : this handler do not support tunnel"));
    EXPECT_TRUE(log.contains(R"(deep check, this outboound is invalid {"tag":1})"));
}

TEST(DeepCheckDispatcher, MissingPartsLogOnceAndDispatchNothing)
{
    kvtest::LogCapture log;
    rapidjson::Document noOutbounds = test::parseJson(R"({"routing": {"rules": [{"outboundTag": "x"}]}})");
    DeepCheckDispatcher withoutOutbounds(noOutbounds);
    EXPECT_EQ(test::countLines(log, "deepCheck Dispatcher config no outbounds"), 1u);
    // Drops the construction line, so the check below proves that dispatching logs nothing more,
    // even though a rule is present.
    log.clear();
    EXPECT_EQ(dispatchPacket(withoutOutbounds, 1), 0u);
    EXPECT_TRUE(log.messages().empty());

    rapidjson::Document noRouting = test::parseJson(R"({"outbounds": []})");
    DeepCheckDispatcher withoutRouting(noRouting);
    EXPECT_EQ(test::countLines(log, "deepCheck Dispatcher config no routing"), 1u);
    EXPECT_EQ(dispatchPacket(withoutRouting, 1), 0u);

    // A setting that is no object at all has neither part (and must not be asked for members).
    for (const char* text : {"2", "[1]", "\"routing\""}) {
        // The capture is shared by all rounds; without clearing it, the counts of 1 would fail
        // from the second round on.
        log.clear();
        rapidjson::Document notAnObject = test::parseJson(text);
        DeepCheckDispatcher none(notAnObject);
        EXPECT_EQ(test::countLines(log, "deepCheck Dispatcher config no routing"), 1u) << text;
        EXPECT_EQ(test::countLines(log, "deepCheck Dispatcher config no outbounds"), 1u) << text;
        EXPECT_EQ(dispatchPacket(none, 1), 0u);
    }
}

TEST(DeepCheckDispatcher, RuleWithoutHandlerOrTagIsLogged)
{
    kvtest::LogCapture log;
    // The rule matches the helper's port 9 but names no outbound, so the missing tag is noticed
    // only at dispatch.
    rapidjson::Document setting = test::parseJson(R"({"routing": {"rules": [{"dport": "9"}]}, "outbounds": []})");
    DeepCheckDispatcher untagged(setting);
    EXPECT_EQ(dispatchPacket(untagged, 1), 0u);
    EXPECT_TRUE(log.contains("dispatch pick a router,but the tag is null"));

    // Here the tag is present but no outbound carries it. The empty outbounds array still counts
    // as configured, so the lookup runs and logs its failure.
    rapidjson::Document missing =
        test::parseJson(R"({"routing": {"rules": [{"outboundTag": "nope"}]}, "outbounds": []})");
    DeepCheckDispatcher unknown(missing);
    EXPECT_EQ(dispatchPacket(unknown, 1), 0u);
    EXPECT_TRUE(log.contains("dispatch pick a router,but the handler is null"));
}

TEST(DeepCheckDispatcher, ContentRuleAtOffset)
{
    // The content condition is an offset and hex bytes: "1:0b" wants 0x0b at index 1. The first
    // payload has it there; the second has it at index 0, so no rule applies and the flags stay 0.
    rapidjson::Document setting = test::parseJson(R"({
        "routing": {"rules": [{"outboundTag": "drop", "packetContent": "1:0b"}]},
        "outbounds": [{"tag": "drop", "handler": "block"}]})");
    DeepCheckDispatcher dispatcher(setting);
    EXPECT_EQ(dispatchPacket(dispatcher, 1, "\x0a\x0b\x0c\x0d"), uint32_t{OUTBOUND_DEEP_CHECK_BLOCK});
    EXPECT_EQ(dispatchPacket(dispatcher, 1, "\x0b\x0a\x0c\x0d"), 0u);
}

} // namespace
} // namespace dispatcher
