// The divert decision of a new flow, ns per decision, for a game with 10,000 five-tuple rules
// (mixed specificities, TCP and UDP, few of them matching the flows measured) and 100,000
// addresses learned from DNS answers: the same flow over and over, once one that a rule answers
// and once one only the address tables answer, and a stream of flows never seen before. The
// time the two tables took to fill is shown beside each figure, and the cost of one added entry
// is measured apart at a few table sizes.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "client/EndPointAdapter.h"
#include "divert/packetFilter.h"
#include "divert/routeManager.h"

namespace {

using kvproxy::EndPointAdapter;
using kvproxy::QuintupleRule;

constexpr int kRules = 10000;
constexpr uint32_t kLearned = 100000;
constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;

// The game's flows go to 198.18.0.0/15 (100,000 learned addresses from 198.18.0.1), from the
// tun address 10.10.10.2.
constexpr uint32_t kFirstLearned = 0xC6120001;
constexpr uint32_t kSourceAddress = 0x0A0A0A02;
// Ports the flow stream uses: TCP to 443 and 80 matches no rule, UDP to 27015 matches one broad
// port rule.
constexpr uint16_t kMissPorts[] = {443, 80};
constexpr uint16_t kHitPort = 27015;

struct Game {
    std::unique_ptr<kvproxy::PacketFilter> filter;
    double rulesSeconds = 0;
    double learnedSeconds = 0;
};

QuintupleRule rule(uint32_t srcIp, uint16_t srcPort, uint32_t destIp, uint16_t destPort, uint8_t protocol,
                   const char* action)
{
    QuintupleRule r;
    r.srcIp = srcIp;
    r.srcPort = srcPort;
    r.destIp = destIp;
    r.destPort = destPort;
    r.protocol = protocol;
    r.specificity = QuintupleRule::countSet(srcIp, srcPort, destIp, destPort);
    r.action = action;
    return r;
}

// Rules as relay documents give them: mostly server address and port pairs of other services,
// single servers, server ports, and some pinned to a client port; the addresses lie outside the
// learned range and the ports away from the stream's, so that nearly every lookup walks the whole
// table. A handful point into the learned range, and one port rule catches the stream's UDP flows.
std::vector<QuintupleRule> ruleSet()
{
    static const char* const kActions[] = {"tunnel", "local", "block", "cn2"};
    std::mt19937 rng(20261213);
    std::uniform_int_distribution<uint32_t> elsewhere(0x2D000000, 0x2DFFFFFF); // 45.0.0.0/8
    std::uniform_int_distribution<uint32_t> port(1024, 20000);
    std::vector<QuintupleRule> rules;
    rules.reserve(kRules);
    for (int i = 0; rules.size() + 6 < static_cast<size_t>(kRules); ++i) {
        const uint8_t protocol = i % 2 == 0 ? kUdp : kTcp;
        const char* action = kActions[i % 4];
        const int kind = i % 20;
        const auto somePort = [&] { return static_cast<uint16_t>(port(rng)); };
        if (kind < 8) {
            rules.push_back(rule(0, 0, elsewhere(rng), somePort(), protocol, action));
        } else if (kind < 12) {
            rules.push_back(rule(0, 0, elsewhere(rng), 0, protocol, action));
        } else if (kind < 15) {
            rules.push_back(rule(0, 0, 0, somePort(), protocol, action));
        } else if (kind < 17) {
            rules.push_back(rule(0, somePort(), elsewhere(rng), 0, protocol, action));
        } else {
            rules.push_back(rule(kSourceAddress, somePort(), elsewhere(rng), somePort(), protocol, action));
        }
    }
    for (uint32_t i = 0; i < 5; ++i) {
        rules.push_back(rule(0, 0, kFirstLearned + i * 1000, 3074, kUdp, "tunnel"));
    }
    rules.push_back(rule(0, 0, 0, kHitPort, kUdp, "tunnel"));
    return rules;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Built on first use and kept for the whole run.
Game& game()
{
    static Game g = [] {
        Game out;
        out.filter = std::make_unique<kvproxy::PacketFilter>(std::make_shared<boost::asio::io_context>(), 7);
        const std::vector<QuintupleRule> rules = ruleSet();
        auto start = std::chrono::steady_clock::now();
        for (const QuintupleRule& r : rules) {
            out.filter->getQuintupleRouteManager().addRoute(r);
        }
        out.rulesSeconds = secondsSince(start);
        start = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < kLearned; ++i) {
            out.filter->getRouteManager().addDnsRoute(kFirstLearned + i, i % 3 == 0 ? "local" : "tunnel");
        }
        out.learnedSeconds = secondsSince(start);
        return out;
    }();
    return g;
}

void setCounters(benchmark::State& state)
{
    const Game& g = game();
    state.SetItemsProcessed(state.iterations());
    state.counters["rules"] = static_cast<double>(g.filter->getQuintupleRouteManager().ruleCount());
    state.counters["learned"] = static_cast<double>(g.filter->getRouteManager().dnsCacheSize());
    state.counters["tuple_cache"] = static_cast<double>(g.filter->getQuintupleRouteManager().cacheSize());
    state.counters["rules_fill_ms"] = g.rulesSeconds * 1000;
    state.counters["learned_fill_ms"] = g.learnedSeconds * 1000;
}

std::shared_ptr<EndPointAdapter> endpoint(uint32_t address, uint16_t port, uint8_t protocol)
{
    return std::make_shared<EndPointAdapter>(address, port, protocol, "", 0, 0);
}

// One flow decided again and again: `ruleHit` picks a flow that a five-tuple rule answers (UDP to
// a learned address on 3074), otherwise one that only the address tables answer (TCP to 443).
void BM_RouteRepeatedFlow(benchmark::State& state, bool ruleHit)
{
    kvproxy::PacketFilter& filter = *game().filter;
    const auto source = endpoint(kSourceAddress, 50000, ruleHit ? kUdp : kTcp);
    const auto destination =
        ruleHit ? endpoint(kFirstLearned + 2000, 3074, kUdp) : endpoint(kFirstLearned + 2001, 443, kTcp);
    for (auto _ : state) {
        benchmark::DoNotOptimize(filter.routeCallBack(source, destination));
    }
    setCounters(state);
}
BENCHMARK_CAPTURE(BM_RouteRepeatedFlow, rule_hit, true);
BENCHMARK_CAPTURE(BM_RouteRepeatedFlow, address_only, false);

// Flows never seen before: each takes the next source port (1024 to 65535) and the next learned
// address, so no five-tuple comes again within 200 million flows. `ruleHit` sends them as UDP to the
// port a broad rule covers; otherwise as TCP to 443 or 80, which no rule covers.
void BM_RouteNewFlows(benchmark::State& state, bool ruleHit)
{
    kvproxy::PacketFilter& filter = *game().filter;
    const uint8_t protocol = ruleHit ? kUdp : kTcp;
    std::vector<std::shared_ptr<EndPointAdapter>> sources;
    for (uint32_t port = 1024; port <= 65535; ++port) {
        sources.push_back(endpoint(kSourceAddress, static_cast<uint16_t>(port), protocol));
    }
    std::vector<std::shared_ptr<EndPointAdapter>> destinations;
    if (ruleHit) {
        destinations.push_back(endpoint(kFirstLearned, kHitPort, kUdp));
    } else {
        for (uint16_t port : kMissPorts) {
            destinations.push_back(endpoint(kFirstLearned, port, kTcp));
        }
    }
    // The stream goes on where the previous run of this function left it (the library runs it
    // several times), so no run meets a flow an earlier one has already decided.
    static size_t flow = 0;
    for (auto _ : state) {
        const auto& destination = destinations[flow % destinations.size()];
        destination->setIpv4HostOrder(kFirstLearned + static_cast<uint32_t>(flow % kLearned));
        benchmark::DoNotOptimize(filter.routeCallBack(sources[flow % sources.size()], destination));
        ++flow;
    }
    setCounters(state);
}
BENCHMARK_CAPTURE(BM_RouteNewFlows, rule_hit, true);
BENCHMARK_CAPTURE(BM_RouteNewFlows, address_only, false);

// What filling the tables costs as they grow: n addresses learned from DNS answers within one
// lifetime (the clock stands still), and n five-tuple rules; ns per entry added.
void BM_FillLearnedAddresses(benchmark::State& state)
{
    const auto n = static_cast<uint32_t>(state.range(0));
    double seconds = 0;
    for (auto _ : state) {
        kvproxy::RouteManager routes({}, [] { return 1000u; });
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < n; ++i) {
            routes.addDnsRoute(kFirstLearned + i, "tunnel");
        }
        seconds += secondsSince(start);
        benchmark::DoNotOptimize(routes.dnsCacheSize());
    }
    state.counters["ns_per_add"] = seconds * 1e9 / static_cast<double>(n * state.iterations());
}
BENCHMARK(BM_FillLearnedAddresses)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(16000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_FillTupleRules(benchmark::State& state)
{
    std::vector<QuintupleRule> rules = ruleSet();
    rules.resize(static_cast<size_t>(state.range(0)));
    double seconds = 0;
    for (auto _ : state) {
        kvproxy::QuintupleRouteManager tuples;
        const auto start = std::chrono::steady_clock::now();
        for (const QuintupleRule& r : rules) {
            tuples.addRoute(r);
        }
        seconds += secondsSince(start);
        benchmark::DoNotOptimize(tuples.ruleCount());
    }
    state.counters["ns_per_add"] = seconds * 1e9 / static_cast<double>(rules.size() * state.iterations());
}
BENCHMARK(BM_FillTupleRules)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
