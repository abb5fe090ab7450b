// The regular expression that made a backtracking engine take seconds to a minute per host name:
// nested quantifiers, (x+x+)+y, alone and padded with more alternatives to 300 bytes, 2 KB and
// 5 KB, against names of x's with no y (every way of splitting the x's is a failed attempt).
//
// Bound: <= 1 ms per host name for every size, and time growing no faster than the name's
// length (compare the 64- and 253-byte names: a linear-time match takes about 4 times as long,
// a backtracking one grows exponentially). How measured: Google Benchmark, 5 repetitions of each
// (mean, median and spread reported), through the perfect-hash index the engine uses, whose
// automaton keeps the states it has built between names; BM_WorstRegexFirstName pays for
// building them on every name instead.
#include "domainmatch/IIndexMatcher.h"
#include "domainmatch/MatcherFactory.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr int32_t kRegexType = 1; // routercommon::Domain::Regex

std::string worstPattern(size_t size)
{
    std::string pattern = "(x+x+)+y";
    for (int i = 0; pattern.size() < size; ++i) {
        pattern += "|(x+x+)+y" + std::to_string(i);
    }
    return pattern;
}

Router::IndexMatcherPtr indexOf(const std::string& pattern)
{
    Router::IndexMatcherPtr index = Router::NewIndexMatcher("mph");
    index->Add(Router::NewMatcher(Router::MakeTypeTable(), kRegexType, pattern));
    index->Build();
    return index;
}

void BM_WorstRegexPerHost(benchmark::State& state)
{
    const std::string pattern = worstPattern(static_cast<size_t>(state.range(0)));
    const Router::IndexMatcherPtr index = indexOf(pattern);
    const std::string host(static_cast<size_t>(state.range(1)), 'x');
    for (auto _ : state) {
        benchmark::DoNotOptimize(index->Match(host));
    }
    state.counters["pattern_bytes"] = benchmark::Counter(static_cast<double>(pattern.size()));
}
BENCHMARK(BM_WorstRegexPerHost)
    ->ArgsProduct({{8, 300, 2048, 5120}, {64, 253}})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true);

void BM_WorstRegexFirstName(benchmark::State& state)
{
    const std::string pattern = worstPattern(static_cast<size_t>(state.range(0)));
    const std::string host(253, 'x');
    for (auto _ : state) {
        state.PauseTiming();
        Router::IndexMatcherPtr index = indexOf(pattern);
        state.ResumeTiming();
        benchmark::DoNotOptimize(index->Match(host));
        state.PauseTiming();
        index.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WorstRegexFirstName)
    ->Arg(5120)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true);

} // namespace
