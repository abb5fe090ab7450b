// One host name against a geosite code of 100,000 rules of mixed kinds (25% full names, 60%
// domains, 12% keywords, 3% regular expressions), through the perfect-hash index every engine
// owner uses.
//
// Bounds for this mix, on one core of the 8-core build machine:
//   BM_BuildIndex      <= 150 ms to build, index_bytes <= 20 MiB (heap in use after the build
//                      minus before; after_use_bytes adds what RE2 caches while matching the hosts);
//                      the index is told the rules' count and bytes first (Reserve), as its users
//                      do, so its text block and tables are made once at their size: repeated
//                      builds no better than 1.0 times the reference engine's, where growing
//                      them took 1.07 to 1.54 times (20% of the time copying the block, 11% in
//                      page faults)
//   BM_Match*PerHost   <= 45 us per host for a match against all rules
// How measured: Google Benchmark, 5 repetitions of each (mean, median and spread reported). The
// per-host benchmarks cycle through 1,024 names of which about 55% hit a rule (domain, full,
// keyword and regular-expression hits) and the rest miss every group, the costlier case;
// BM_MatchIdsPerNewHost asks 100,000 names of the same kinds once each, so nothing is cached for
// them. The per-group variants show where the time goes. Run on a quiet machine: other builds
// skew the times.
#include "domainmatch/GeoSite.pb.h"
#include "domainmatch/GeoSiteMatch.h"
#include "domainmatch/IIndexMatcher.h"
#include "domainmatch/MatcherFactory.h"
#include "helper/domainmatch/RuleMix.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <malloc.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using Router::test::RuleMix;

constexpr int kWarmHosts = 1024;
constexpr int kNewHosts = 100000;

const RuleMix& workload()
{
    static const RuleMix mix = Router::test::RuleMixMaker(20261213).make(
        {.full = 25000, .domain = 60000, .keyword = 12000, .regex = 3000}, kNewHosts);
    return mix;
}

// The first kWarmHosts names, asked again and again: RE2 keeps the automaton states it built.
std::vector<std::string> warmHosts()
{
    return {workload().hosts.begin(), workload().hosts.begin() + kWarmHosts};
}

// Which rules go into the index: all, or those of one kind (Domain::Type), to see each group's
// share of the time.
constexpr int kAllKinds = -1;

Router::IndexMatcherPtr buildIndex(int onlyType = kAllKinds)
{
    const Router::TypeTable table = Router::MakeTypeTable();
    Router::IndexMatcherPtr index = Router::NewIndexMatcher("mph");
    // As the geosite codes and the routing rules do: the tables are made at their size first.
    size_t count = 0;
    size_t bytes = 0;
    for (const Router::test::Rule& rule : workload().rules) {
        if (onlyType == kAllKinds || rule.type == onlyType) {
            ++count;
            bytes += rule.value.size();
        }
    }
    index->Reserve(count, bytes);
    for (const Router::test::Rule& rule : workload().rules) {
        if (onlyType != kAllKinds && rule.type != onlyType) {
            continue;
        }
        if (Router::MatcherPtr m = Router::NewMatcher(table, rule.type, rule.value)) {
            index->Add(std::move(m));
        }
    }
    index->Build();
    return index;
}

// Pages the process touched for the first time so far: on a virtual machine each costs tens of
// microseconds, so the build time follows the memory a build takes more than its work.
double minorFaults()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt);
}

// Heap bytes in use, small blocks and large (mmapped) ones alike.
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void BM_BuildIndex(benchmark::State& state)
{
    workload();
    size_t bytes = 0;
    size_t afterUse = 0;
    const double faultsBefore = minorFaults();
    for (auto _ : state) {
        state.PauseTiming(); // mallinfo walks the heap: not part of the build
        const size_t before = heapInUse();
        state.ResumeTiming();
        Router::IndexMatcherPtr index = buildIndex();
        state.PauseTiming();
        bytes = heapInUse() - before;
        for (int i = 0; i < kWarmHosts; ++i) {
            benchmark::DoNotOptimize(index->Match(workload().hosts[static_cast<size_t>(i)]));
        }
        afterUse = heapInUse() - before;
        index.reset();
        state.ResumeTiming();
    }
    state.counters["index_bytes"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
    state.counters["after_use_bytes"] =
        benchmark::Counter(static_cast<double>(afterUse), benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
    state.counters["rules"] = benchmark::Counter(static_cast<double>(workload().rules.size()));
    state.counters["page_faults"] =
        benchmark::Counter((minorFaults() - faultsBefore) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly(true);

template <typename Ask> void perHost(benchmark::State& state, const Router::IIndexMatcher& index, Ask ask)
{
    const std::vector<std::string> hosts = warmHosts();
    size_t i = 0;
    for (auto _ : state) {
        ask(index, hosts[i]);
        i = (i + 1) % hosts.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MatchAnyPerHost(benchmark::State& state, int onlyType)
{
    const Router::IndexMatcherPtr index = buildIndex(onlyType);
    perHost(state, *index, [](const Router::IIndexMatcher& x, const std::string& host) {
        benchmark::DoNotOptimize(x.MatchAny(host));
    });
}
BENCHMARK_CAPTURE(BM_MatchAnyPerHost, all, kAllKinds)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_MatchAnyPerHost, regex_only, int{Router::test::kRuleRegex});
BENCHMARK_CAPTURE(BM_MatchAnyPerHost, keyword_only, int{Router::test::kRuleKeyword});
BENCHMARK_CAPTURE(BM_MatchAnyPerHost, domain_only, int{Router::test::kRuleDomain});

void BM_MatchIdsPerHost(benchmark::State& state, int onlyType)
{
    const Router::IndexMatcherPtr index = buildIndex(onlyType);
    perHost(state, *index,
            [](const Router::IIndexMatcher& x, const std::string& host) { benchmark::DoNotOptimize(x.Match(host)); });
}
BENCHMARK_CAPTURE(BM_MatchIdsPerHost, all, kAllKinds)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_MatchIdsPerHost, regex_only, int{Router::test::kRuleRegex});

// Every name new to the index (a fresh index per repetition, each of 100,000 names asked once),
// so RE2 builds the states each name needs: the cost of names never seen before.
void BM_MatchIdsPerNewHost(benchmark::State& state)
{
    const std::vector<std::string>& hosts = workload().hosts;
    const size_t before = heapInUse();
    const Router::IndexMatcherPtr index = buildIndex();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(index->Match(hosts[i]));
        i = (i + 1) % hosts.size();
    }
    state.SetItemsProcessed(state.iterations());
    // The index with every automaton state RE2 built for these names (each set's cache is
    // bounded; see RegexSetMatcherGroup).
    state.counters["after_use_bytes"] = benchmark::Counter(static_cast<double>(heapInUse() - before),
                                                           benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
}
BENCHMARK(BM_MatchIdsPerNewHost)->Iterations(kNewHosts)->Repetitions(5)->DisplayAggregatesOnly(true);

// Through the geosite entry point with names as they arrive (capitals, root dot), which brings
// each name to matching form before asking the code's index.
void BM_GeoSiteFirstMatchCodeMixedCase(benchmark::State& state)
{
    routercommon::GeoSiteList list;
    routercommon::GeoSite* site = list.add_site();
    site->set_country_code("big");
    for (const Router::test::Rule& rule : workload().rules) {
        routercommon::Domain* d = site->add_domain();
        d->set_type(static_cast<routercommon::Domain::Type>(rule.type));
        d->set_value(rule.value);
    }
    const std::string path = "/tmp/geosite-bench-" + std::to_string(::getpid()) + ".dat";
    std::ofstream(path, std::ios::binary) << list.SerializeAsString();
    Router::GeoSiteMatch geo("mph", path);
    ::unlink(path.c_str());
    geo.AddCode("big");
    geo.ClearGeoSiteList();
    std::vector<std::string> hosts = warmHosts();
    for (std::string& h : hosts) {
        h[0] = static_cast<char>(h[0] >= 'a' && h[0] <= 'z' ? h[0] - 'a' + 'A' : h[0]);
        h += '.';
    }
    size_t i = 0;
    std::string code;
    for (auto _ : state) {
        benchmark::DoNotOptimize(geo.FirstMatchCode(hosts[i], code));
        i = (i + 1) % hosts.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GeoSiteFirstMatchCodeMixedCase);

} // namespace
