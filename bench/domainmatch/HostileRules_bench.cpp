// Rule lists written to make the matcher slow, against ordinary lists of the same size.
//
// Bounds (one core of the 8-core build machine, Google Benchmark, 3 repetitions each):
//   BM_BuildTexts/colliding   within 1.5 times BM_BuildTexts/ordinary: 2,000 full-name rules
//                             chosen so that the standard library's fixed string hash gives
//                             them the same low 16 bits (under it they formed one cluster, and
//                             100,000 such rules took 13 to 20 times an ordinary build); the
//                             tables hash under a key drawn per process.
//   BM_Keywords               100,000 keywords sharing their endings all in the automaton
//                             (counter one_by_one = 0, where counting bytes sent them to the
//                             one-by-one scan with 36-55 MiB of heap), <= 5 us per host.
//   BM_RegexFirstSight/W      <= 50 ms of the engine thread for the first reading of a new
//                             253-byte name by 1,000 regular expressions without a literal
//                             (alternations of W = 100 or 200 words each), every one of them kept,
//                             where one set of them all took 0.2 to 1.9 s: they are found through
//                             their words, and only those whose word the name holds read it.
//   BM_RegexFirstSightHit/200 <= 50 ms: the same, each name holding a word of a rule not asked
//                             before (that rule is compiled and reads the name).
//   BM_RegexLaterSight/W      the same names read again (each already seen once).
//   BM_RegexBuild/200         loading those 1,000 rules (no bound; reported).
#include "domainmatch/ACAutomatonMatcherGroup.h"
#include "domainmatch/IIndexMatcher.h"
#include "domainmatch/MatcherFactory.h"
#include "domainmatch/MphIndexMatcher.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <malloc.h>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int32_t kKeywordType = 0; // routercommon::Domain::Plain
constexpr int32_t kRegexType = 1;   // routercommon::Domain::Regex
constexpr int32_t kFullType = 3;    // routercommon::Domain::Full

std::vector<std::string> collidingTexts()
{
    std::ifstream in(KV_SOURCE_DIR "/tests/helper/domainmatch/fixtures/std_hash_collisions.txt");
    std::vector<std::string> texts;
    for (std::string line; std::getline(in, line);) {
        texts.push_back(line);
    }
    return texts;
}

std::vector<std::string> ordinaryTexts(size_t count)
{
    std::vector<std::string> texts;
    for (size_t i = 0; i < count; ++i) {
        texts.push_back("host" + std::to_string(i * 7919) + ".example");
    }
    return texts;
}

Router::IndexMatcherPtr build(const std::vector<std::string>& patterns, int32_t type)
{
    const Router::TypeTable table = Router::MakeTypeTable();
    Router::IndexMatcherPtr index = Router::NewIndexMatcher("mph");
    for (const std::string& pattern : patterns) {
        if (Router::MatcherPtr m = Router::NewMatcher(table, type, pattern)) {
            index->Add(std::move(m));
        }
    }
    index->Build();
    return index;
}

void BM_BuildTexts(benchmark::State& state, bool colliding)
{
    const std::vector<std::string> texts = colliding ? collidingTexts() : ordinaryTexts(2000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(build(texts, kFullType));
    }
    state.counters["rules"] = static_cast<double>(texts.size());
}
BENCHMARK_CAPTURE(BM_BuildTexts, colliding, true)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK_CAPTURE(BM_BuildTexts, ordinary, false)->Unit(benchmark::kMicrosecond)->Repetitions(3);

void BM_Keywords(benchmark::State& state)
{
    std::mt19937 rng(3);
    auto letters = [&rng](int n) {
        std::string w;
        for (int i = 0; i < n; ++i) {
            w += static_cast<char>('a' + rng() % 26);
        }
        return w;
    };
    std::vector<std::string> keywords;
    const std::vector<std::string> endings = {"tracker", "analytics", "metrics", "adserver"};
    for (int i = 0; i < 100000; ++i) {
        keywords.push_back(letters(4) + endings[static_cast<size_t>(i) % endings.size()]);
    }
    // As the index counts: the nodes these keywords take, against its bound.
    Router::ACAutomatonMatcherGroup nodes;
    size_t fitting = 0;
    for (const std::string& keyword : keywords) {
        if (nodes.NodeCount() + nodes.NodesToAdd(keyword) <= Router::MphIndexMatcher::kDefaultMaxAutomatonNodes) {
            nodes.Add(Router::SubstrMatcher(keyword), 1);
            ++fitting;
        }
    }
    const struct mallinfo2 before = mallinfo2();
    const Router::IndexMatcherPtr index = build(keywords, kKeywordType);
    const struct mallinfo2 after = mallinfo2();
    std::vector<std::string> hosts;
    for (int i = 0; i < 1024; ++i) {
        hosts.push_back(letters(12) + ".example.com");
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(index->MatchAny(hosts[i]));
        i = (i + 1) % hosts.size();
    }
    state.counters["one_by_one"] = static_cast<double>(keywords.size() - fitting);
    state.counters["index_bytes"] =
        benchmark::Counter(static_cast<double>((after.uordblks + after.hblkhd) - (before.uordblks + before.hblkhd)),
                           benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
}
BENCHMARK(BM_Keywords)->Unit(benchmark::kMicrosecond)->Repetitions(3);

std::vector<std::string> alternationPatterns(int words, std::vector<std::string>* firstWords = nullptr)
{
    std::mt19937 rng(5);
    auto word = [&rng](int n) {
        std::string w;
        for (int i = 0; i < n; ++i) {
            w += static_cast<char>('a' + rng() % 26);
        }
        return w;
    };
    std::vector<std::string> patterns;
    for (int p = 0; p < 1000; ++p) {
        std::string pattern = "(";
        for (int k = 0; k < words; ++k) {
            const std::string w = word(6);
            if (k == 0 && firstWords != nullptr) {
                firstWords->push_back(w);
            }
            pattern += (k == 0 ? "" : "|") + w;
        }
        patterns.push_back(pattern + ")");
    }
    return patterns;
}

Router::IndexMatcherPtr alternations(int words)
{
    return build(alternationPatterns(words), kRegexType);
}

std::string randomHost(std::mt19937& rng)
{
    std::string host;
    while (host.size() < 253) {
        for (int i = 0; i < 20; ++i) {
            host += static_cast<char>('a' + rng() % 26);
        }
        host += '.';
    }
    host.resize(253);
    return host;
}

void BM_RegexFirstSight(benchmark::State& state)
{
    const Router::IndexMatcherPtr index = alternations(static_cast<int>(state.range(0)));
    std::mt19937 rng(7);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string host = randomHost(rng);
        state.ResumeTiming();
        benchmark::DoNotOptimize(index->Match(host));
    }
}
BENCHMARK(BM_RegexFirstSight)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);

// The first sight of names each holding a word of another rule: that rule reads the name.
void BM_RegexFirstSightHit(benchmark::State& state)
{
    std::vector<std::string> firstWords;
    const Router::IndexMatcherPtr index =
        build(alternationPatterns(static_cast<int>(state.range(0)), &firstWords), kRegexType);
    std::mt19937 rng(9);
    size_t rule = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string host = randomHost(rng);
        host.replace(100, firstWords[rule].size(), firstWords[rule]);
        rule = (rule + 37) % firstWords.size();
        state.ResumeTiming();
        benchmark::DoNotOptimize(index->Match(host));
    }
}
BENCHMARK(BM_RegexFirstSightHit)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);

// Loading the list: 1,000 rules of W words each.
void BM_RegexBuild(benchmark::State& state)
{
    const std::vector<std::string> patterns = alternationPatterns(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(build(patterns, kRegexType));
    }
}
BENCHMARK(BM_RegexBuild)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_RegexLaterSight(benchmark::State& state)
{
    const Router::IndexMatcherPtr index = alternations(static_cast<int>(state.range(0)));
    std::mt19937 rng(7);
    std::vector<std::string> hosts;
    for (int i = 0; i < 20; ++i) {
        hosts.push_back(randomHost(rng));
        benchmark::DoNotOptimize(index->Match(hosts.back()));
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(index->Match(hosts[i]));
        i = (i + 1) % hosts.size();
    }
}
BENCHMARK(BM_RegexLaterSight)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond)->Repetitions(3);

} // namespace
