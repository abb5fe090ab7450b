/*
 * Checks the table that maps a flow's addresses, ports and protocol to an action. Rules enter
 * directly or wait under a domain name until an answer supplies the address; lookups then take the
 * most specific rule that applies and remember the result. The first tests pin down single
 * properties with small rule sets, and the last compares many random lookups with a plain walk of
 * the list. Each test builds its own managers, so no rules or cached answers pass between tests.
 */
#include "divert/quintupleRouteManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace kvproxy {
namespace {

constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;
constexpr uint32_t kHost = 0x0A000001; // 10.0.0.1

// Builds a rule in which an address or port of 0 means any. The source port is left at its
// default. Specificity is computed from addresses and ports alone, so protocol, game flag and
// exclusive action do not raise a rule's rank. The defaults give a rule for game and other flows
// alike that applies only while the exclusive switch is off.
QuintupleRule rule(uint32_t destIp, uint16_t destPort, uint8_t protocol, const std::string& action, uint32_t srcIp = 0,
                   uint8_t isGame = 0, uint32_t exclusiveAction = 2)
{
    QuintupleRule r;
    r.srcIp = srcIp;
    r.destIp = destIp;
    r.destPort = destPort;
    r.protocol = protocol;
    r.action = action;
    r.isGame = isGame;
    r.exclusiveAction = exclusiveAction;
    r.specificity = QuintupleRule::countSet(r.srcIp, r.srcPort, r.destIp, r.destPort);
    return r;
}

QuintupleFlow flow(uint32_t destIp, uint16_t destPort, uint8_t protocol, uint32_t srcIp = 0xC0A80002, bool game = false)
{
    return QuintupleFlow{srcIp, 40000, destIp, destPort, protocol, game};
}

// For TCP port 443 both rules match and the one naming the port wins; for port 80 only the broad
// one is left; UDP matches neither.
TEST(QuintupleRouteManager, MostSpecificRuleWinsWhateverTheOrderAdded)
{
    // Both orders are needed, since a table that simply took the first or the last rule added
    // would pass one of them.
    for (bool specificFirst : {true, false}) {
        QuintupleRouteManager manager;
        const QuintupleRule specific = rule(kHost, 443, kTcp, "tunnel");
        const QuintupleRule broad = rule(kHost, 0, kTcp, "local");
        manager.addRoute(specificFirst ? specific : broad);
        manager.addRoute(specificFirst ? broad : specific);
        EXPECT_EQ(manager.lookUpRoute(flow(kHost, 443, kTcp), false), "tunnel");
        EXPECT_EQ(manager.lookUpRoute(flow(kHost, 80, kTcp), false), "local");
        EXPECT_EQ(manager.lookUpRoute(flow(kHost, 443, kUdp), false), "");
    }
}

// Each case holds a single rule, so an empty answer means that this rule was rejected and not that
// another one won.
TEST(QuintupleRouteManager, Applicability)
{
    struct Case {
        const char* name;
        QuintupleRule rule;
        QuintupleFlow flow;
        bool exclusive;
        std::string expected;
    };
    // Exclusive action 2 applies with the switch off, 3 with it on, and 7 either way. Game flag 1
    // wants a game flow, 2 wants any other flow, and 0 takes both. Zero is a wildcard only in a
    // rule: in the IPv6 case the flow's destination is 0 and does not match kHost.
    const std::vector<Case> cases = {
        {"protocol 0 never matches tcp", rule(0, 0, 0, "block"), flow(kHost, 80, kTcp), false, ""},
        {"catch-all of its protocol", rule(0, 0, kUdp, "block"), flow(kHost, 53, kUdp), false, "block"},
        {"default exclusive action, switch off", rule(kHost, 0, kTcp, "x"), flow(kHost, 1, kTcp), false, "x"},
        {"default exclusive action, switch on", rule(kHost, 0, kTcp, "x"), flow(kHost, 1, kTcp), true, ""},
        {"exclusive-only rule, switch on", rule(kHost, 0, kTcp, "x", 0, 0, 3), flow(kHost, 1, kTcp), true, "x"},
        {"exclusive-only rule, switch off", rule(kHost, 0, kTcp, "x", 0, 0, 3), flow(kHost, 1, kTcp), false, ""},
        {"always rule", rule(kHost, 0, kTcp, "x", 0, 0, 7), flow(kHost, 1, kTcp), true, "x"},
        {"game rule, game flow", rule(kHost, 0, kTcp, "g", 0, 1), flow(kHost, 1, kTcp, 5, true), false, "g"},
        {"game rule, other flow", rule(kHost, 0, kTcp, "g", 0, 1), flow(kHost, 1, kTcp, 5, false), false, ""},
        {"non-game rule, game flow", rule(kHost, 0, kTcp, "n", 0, 2), flow(kHost, 1, kTcp, 5, true), false, ""},
        {"source given, other source", rule(0, 0, kTcp, "s", 7), flow(kHost, 1, kTcp, 8), false, ""},
        {"source given, same source", rule(0, 0, kTcp, "s", 7), flow(kHost, 1, kTcp, 7), false, "s"},
        {"ipv6 flow (no addresses)", rule(kHost, 0, kTcp, "x"), flow(0, 1, kTcp, 0), false, ""},
    };
    for (const auto& c : cases) {
        QuintupleRouteManager manager;
        manager.addRoute(c.rule);
        EXPECT_EQ(manager.lookUpRoute(c.flow, c.exclusive), c.expected) << c.name;
    }
}

// The cache key must hold the game flag and the exclusive switch besides the five values, because
// both can change which rule applies.
TEST(QuintupleRouteManager, CachedAnswerFollowsGameFlagAndExclusiveSwitch)
{
    QuintupleRouteManager manager;
    manager.addRoute(rule(kHost, 0, kTcp, "game-only", 0, 1));
    EXPECT_EQ(manager.lookUpRoute(flow(kHost, 80, kTcp, 9, true), false), "game-only");
    EXPECT_EQ(manager.cacheSize(), 1u);
    // Same five values, but not a game flow: the cached game answer must not be reused.
    EXPECT_EQ(manager.lookUpRoute(flow(kHost, 80, kTcp, 9, false), false), "");
    // Same flow after the exclusive-node switch went on: the default rule no longer applies.
    EXPECT_EQ(manager.lookUpRoute(flow(kHost, 80, kTcp, 9, true), true), "");
    // Misses are remembered too, each under its own flag and switch.
    EXPECT_EQ(manager.cacheSize(), 3u);
    // A new rule forgets them: the missed flow now finds it.
    manager.addRoute(rule(kHost, 80, kTcp, "any-flow"));
    // Adding a rule has to empty the cache, or the remembered miss would hide the new rule.
    EXPECT_EQ(manager.cacheSize(), 0u);
    EXPECT_EQ(manager.lookUpRoute(flow(kHost, 80, kTcp, 9, false), false), "any-flow");
    // The lookup just before left one entry in the cache. Removing a rule that is not in the table
    // still clears it.
    manager.removeRoute(rule(1, 1, kUdp, "nothing"));
    EXPECT_EQ(manager.cacheSize(), 0u);
}

// A domain rule stays pending and yields one concrete rule for each address its name resolves to.
TEST(QuintupleRouteManager, DomainRulesResolveByNameWithoutDuplicates)
{
    QuintupleRouteManager manager;
    QuintupleRule pending = rule(0, 443, kTcp, "tunnel");
    // Set by hand because rule() sees only the port here, while the domain will become a
    // destination address.
    pending.specificity = 2; // the port and the domain
    manager.addDomainRoute(pending, "game.example");
    // A pending rule has destination 0, yet it must not act as a wildcard before its name is
    // resolved.
    EXPECT_EQ(manager.lookUpRoute(flow(kHost, 443, kTcp), false), "");
    manager.resolveDomain(kHost, "other.example");
    EXPECT_EQ(manager.ruleCount(), 0u);

    // The answer's name in another spelling is the same name (RFC 4343).
    manager.resolveDomain(kHost, "GAME.example.");
    // A second address for the same name adds a second rule, so resolving must not use up the
    // pending one.
    manager.resolveDomain(kHost + 1, "game.example");
    EXPECT_EQ(manager.ruleCount(), 2u);
    // Every later answer repeats the addresses; the rule list must not grow with them.
    for (int i = 0; i < 100; ++i) {
        manager.resolveDomain(kHost, "game.example");
    }
    EXPECT_EQ(manager.ruleCount(), 2u);
    EXPECT_EQ(manager.lookUpRoute(flow(kHost + 1, 443, kTcp), false), "tunnel");

    // Removal compares the five values and not the action: "ignored" still removes the "tunnel"
    // rule for kHost and leaves the one for kHost + 1.
    manager.removeRoute(rule(kHost, 443, kTcp, "ignored"));
    EXPECT_EQ(manager.ruleCount(), 1u);
    // clear() must drop pending domain rules too, otherwise the next answer would bring the rule
    // back.
    manager.clear();
    manager.resolveDomain(kHost, "game.example");
    EXPECT_EQ(manager.ruleCount(), 0u);
}

TEST(QuintupleRouteManager, HitCacheIsBounded)
{
    QuintupleRouteManager manager;
    manager.addRoute(rule(0, 0, kUdp, "local"));
    // Every pass uses a new source address and so needs a new cache entry, going ten past the
    // limit. The check allows any way of making room, as long as the size stays within the limit.
    for (uint32_t i = 0; i < QuintupleRouteManager::kHitCacheLimit + 10; ++i) {
        manager.lookUpRoute(QuintupleFlow{i, 1, kHost, 2, kUdp, false}, false);
    }
    EXPECT_LE(manager.cacheSize(), QuintupleRouteManager::kHitCacheLimit);
}

} // namespace
} // namespace kvproxy

namespace kvproxy {
namespace {

// The first rule that applies, by walking the whole list in order of specificity (most first,
// ties in the order added): what every lookup must answer, however it finds it.
std::string referenceLookUp(std::vector<QuintupleRule> rules, const QuintupleFlow& f, bool exclusive)
{
    // The sort must be stable so that rules of equal specificity keep the order they were added.
    // It works on a copy, which leaves the caller's list in that order for the next round.
    std::stable_sort(rules.begin(), rules.end(),
                     [](const QuintupleRule& a, const QuintupleRule& b) { return a.specificity > b.specificity; });
    for (const QuintupleRule& r : rules) {
        // Only the values 2 and 3 depend on the switch; any other exclusive action passes both
        // conditions.
        const bool exclusiveOk = !(r.exclusiveAction == 2 && exclusive) && !(r.exclusiveAction == 3 && !exclusive);
        const bool gameOk = !(r.isGame == 1 && !f.gameFlow) && !(r.isGame == 2 && f.gameFlow);
        // Protocol has no wildcard: a rule with protocol 0 fits only a flow with protocol 0,
        // unlike an address or port of 0.
        if (exclusiveOk && gameOk && r.protocol == f.protocol && (r.srcIp == 0 || r.srcIp == f.srcIp) &&
            (r.srcPort == 0 || r.srcPort == f.srcPort) && (r.destIp == 0 || r.destIp == f.destIp) &&
            (r.destPort == 0 || r.destPort == f.destPort)) {
            return r.action;
        }
    }
    return "";
}

// Compares the manager with the reference after every 50 rules, eight rounds of 300 lookups. Later
// rounds ask about the same small set of flows, so an answer kept from before a rule change would
// show up.
TEST(QuintupleRouteManager, LookupsAgreeWithAWalkOfTheWholeList)
{
    // The fixed seed makes a failing run repeat with the same standard library.
    std::mt19937 rng(7);
    // Repeating a value in the list raises its odds: {0, 0, 0, 40000} gives 0 three times out of
    // four.
    auto pick = [&rng](std::initializer_list<uint32_t> values) {
        return *(values.begin() + std::uniform_int_distribution<size_t>(0, values.size() - 1)(rng));
    };
    QuintupleRouteManager manager;
    std::vector<QuintupleRule> rules;
    for (int i = 0; i < 400; ++i) {
        QuintupleRule r;
        // The lists allow only 3 * 2 * 3 * 4 * 3 = 216 different sets of five values, so among 400
        // rules some must share one, which exercises ties.
        r.srcIp = pick({0, 0, 0x0A000001, 0x0A000002});
        r.srcPort = static_cast<uint16_t>(pick({0, 0, 0, 40000}));
        r.destIp = pick({0, 0xC0000201, 0xC0000202});
        r.destPort = static_cast<uint16_t>(pick({0, 53, 80, 443}));
        r.protocol = static_cast<uint8_t>(pick({1, 6, 17}));
        r.specificity = QuintupleRule::countSet(r.srcIp, r.srcPort, r.destIp, r.destPort);
        r.exclusiveAction = pick({0, 2, 3});
        r.isGame = static_cast<uint8_t>(pick({0, 1, 2}));
        // A unique action per rule makes a mismatch name the exact rule that was chosen.
        r.action = "rule" + std::to_string(i);
        rules.push_back(r);
        manager.addRoute(r);
        if (i % 50 != 49) {
            continue;
        }
        // The index must be the last of a block of 50 (199 % 50 is 49), because the continue above
        // skips all others.
        if (i == 199) { // removing rules must keep the answers right too
            // A copy, because remove_if moves elements within the vector and a reference to
            // rules[10] could change during the pass.
            const QuintupleRule removed = rules[10];
            manager.removeRoute(removed);
            // Mirrors removeRoute, which drops every rule with the same five values, whatever its
            // action or flags.
            rules.erase(std::remove_if(rules.begin(), rules.end(),
                                       [&](const QuintupleRule& held) { return held.sameFiveValues(removed); }),
                        rules.end());
        }
        for (int n = 0; n < 300; ++n) {
            // Port 40001, port 8080 and the third destination appear in no rule, so they can match
            // only through a wildcard. Braced initialisation evaluates left to right, which keeps
            // the sequence of random draws fixed.
            QuintupleFlow f{pick({0x0A000001, 0x0A000002}),
                            static_cast<uint16_t>(pick({40000, 40001})),
                            pick({0xC0000201, 0xC0000202, 0xC0000203}),
                            static_cast<uint16_t>(pick({0, 53, 80, 443, 8080})),
                            static_cast<uint8_t>(pick({1, 6, 17})),
                            pick({0, 1}) == 1};
            const bool exclusive = pick({0, 1}) == 1;
            ASSERT_EQ(manager.lookUpRoute(f, exclusive), referenceLookUp(rules, f, exclusive)) << "after rule " << i;
        }
    }
}

} // namespace
} // namespace kvproxy
