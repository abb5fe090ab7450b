/*
 * Exercises the walk over an ordered rule list against a manager of outbounds. The helpers build
 * rules that carry nothing but a tag and a manager that knows some of those tags, so each expected
 * answer follows from rule order, from whether a tag is registered and from the kind of outbound
 * behind it.
 */
#include "dispatcher/router/RoutingRouter.h"

#include "dispatcher/proxy/BlockOutbound.h"
#include "dispatcher/proxy/DeepCheckOutbound.h"
#include "dispatcher/proxy/LocalOutbound.h"
#include "dispatcher/proxy/TunnelOutbound.h"
#include "helper/dispatcher/DispatcherTestSupport.h"

namespace dispatcher {
namespace {

// Rules that match every flow, with the given tags, and a manager whose tags name their kind.
RoutingRouter routerOf(std::vector<std::string> tags)
{
    RoutingConfig config;
    for (const std::string& tag : tags) {
        auto record = std::make_shared<RoutingRuleConfig>();
        record->outboundTag = tag;
        config.rules.push_back(record);
    }
    return RoutingRouter(config);
}

OutboundManager managerOf(std::vector<std::pair<std::string, std::string>> entries)
{
    OutboundManager manager;
    for (const auto& [tag, kind] : entries) {
        OutboundPtr outbound;
        if (kind == "local") {
            outbound = std::make_shared<LocalOutbound>();
        } else if (kind == "block") {
            outbound = std::make_shared<BlockOutbound>();
        } else if (kind == "deepCheck") {
            outbound = std::make_shared<DeepCheckOutbound>();
        } else {
            // Any kind other than the three named above becomes a tunnel, so a misspelt kind does
            // not fail here.
            outbound = std::make_shared<TunnelOutbound>();
        }
        manager.add(std::make_unique<WrapHandler>(kind, tag, outbound));
    }
    return manager;
}

std::string tagOf(const RoutePtr& route)
{
    return route ? route->tag() : "<none>";
}

TEST(RoutingRouter, WalksByPassAndCountsEveryRule)
{
    kvtest::LogCapture log;
    RoutingContext context;
    OutboundManager manager = managerOf({{"dc", "deepCheck"}, {"tun", "tunnel"}});
    RoutingRouter router = routerOf({"gone", "dc", "tun"});
    EXPECT_EQ(tagOf(router.route(context, manager, true)), "dc");
    // The count includes rules that were passed over: "gone" has no outbound and "dc" answers,
    // which makes 2. With the flag false the deep check is passed over as well, so "tun" answers
    // at 3.
    EXPECT_TRUE(log.contains("ruleCount.2 hit"));
    EXPECT_EQ(tagOf(router.route(context, manager, false)), "tun");
    EXPECT_TRUE(log.contains("ruleCount.3 hit"));
    // No manager is given here, so the unregistered tag of the first matching rule is returned as
    // it stands.
    EXPECT_EQ(tagOf(router.routeFirst(context)), "gone");
    EXPECT_EQ(tagOf(routerOf({}).route(context, manager, false)), "<none>");
    EXPECT_EQ(tagOf(routerOf({}).routeFirst(context)), "<none>");
}

TEST(RoutingRouter, NoLocalWalk)
{
    RoutingContext context;
    OutboundManager manager = managerOf({{"l1", "local"}, {"l2", "local"}, {"b", "block"}, {"dc", "deepCheck"}});
    // When the walk meets nothing but local outbounds, the last of them is the answer. In the next
    // case it stops at "b" and never gets to "l2".
    EXPECT_EQ(tagOf(routerOf({"l1", "l2"}).routeNoLocal(context, manager)), "l2");
    EXPECT_EQ(tagOf(routerOf({"l1", "b", "l2"}).routeNoLocal(context, manager)), "b");
    EXPECT_EQ(tagOf(routerOf({"l1", "dc"}).routeNoLocal(context, manager)), "dc");
    EXPECT_EQ(tagOf(routerOf({"none"}).routeNoLocal(context, manager)), "<none>");
}

} // namespace
} // namespace dispatcher
