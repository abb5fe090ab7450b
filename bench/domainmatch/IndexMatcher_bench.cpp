// One host name against a geosite code of 100,000 rules of mixed kinds (60,000 domains, 25,000
// full names, 14,980 keywords, 20 regular expressions): ns per host for the perfect-hash index
// and for the linear groups, and the build time and memory of each index.
#include "domainmatch/GeoSite.pb.h"
#include "domainmatch/GeoSiteMatch.h"
#include "domainmatch/IIndexMatcher.h"
#include "domainmatch/MatcherFactory.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <malloc.h>
#include <random>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kDomains = 60000;
constexpr int kFulls = 25000;
constexpr int kKeywords = 14980;
constexpr int kRegexes = 20;

struct Workload {
    routercommon::GeoSite site;
    std::vector<std::string> hosts; // half hit, half miss
};

std::string label(std::mt19937& rng, int minLen, int maxLen)
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<int> len(minLen, maxLen);
    std::uniform_int_distribution<int> pick(0, 35);
    std::string out(static_cast<size_t>(len(rng)), 'a');
    for (char& c : out) {
        c = kChars[pick(rng)];
    }
    return out;
}

const Workload& workload()
{
    static const Workload w = [] {
        Workload out;
        std::mt19937 rng(20261213);
        const char* const tlds[] = {"com", "net", "org", "cn", "io"};
        std::uniform_int_distribution<int> tld(0, 4);
        auto add = [&out](routercommon::Domain::Type type, std::string value) {
            routercommon::Domain* d = out.site.add_domain();
            d->set_type(type);
            d->set_value(std::move(value));
        };
        std::vector<std::string> domains;
        std::vector<std::string> fulls;
        for (int i = 0; i < kDomains; ++i) {
            domains.push_back(label(rng, 4, 12) + "." + tlds[tld(rng)]);
            add(routercommon::Domain::RootDomain, domains.back());
        }
        for (int i = 0; i < kFulls; ++i) {
            fulls.push_back(label(rng, 2, 6) + "." + label(rng, 4, 12) + "." + tlds[tld(rng)]);
            add(routercommon::Domain::Full, fulls.back());
        }
        for (int i = 0; i < kKeywords; ++i) {
            add(routercommon::Domain::Plain, label(rng, 6, 10));
        }
        for (int i = 0; i < kRegexes; ++i) {
            add(routercommon::Domain::Regex, "^" + label(rng, 3, 5) + "[0-9]+\\." + tlds[tld(rng)] + "$");
        }
        std::uniform_int_distribution<size_t> pickDomain(0, domains.size() - 1);
        std::uniform_int_distribution<size_t> pickFull(0, fulls.size() - 1);
        for (int i = 0; i < 512; ++i) {
            out.hosts.push_back(i % 2 == 0 ? "www." + domains[pickDomain(rng)] : fulls[pickFull(rng)]);
            out.hosts.push_back(label(rng, 3, 8) + "." + label(rng, 5, 12) + "." + tlds[tld(rng)]);
        }
        return out;
    }();
    return w;
}

// kind "mph-noregex" builds the perfect-hash index without the regular expressions, to show
// the cost of the hash and automaton groups alone.
Router::IndexMatcherPtr buildIndex(std::string_view kind)
{
    const bool withRegex = kind != "mph-noregex";
    const Router::TypeTable table = Router::MakeTypeTable();
    Router::IndexMatcherPtr index = Router::NewIndexMatcher(withRegex ? kind : "mph");
    for (const routercommon::Domain& d : workload().site.domain()) {
        if (!withRegex && d.type() == routercommon::Domain::Regex) {
            continue;
        }
        if (Router::MatcherPtr m = Router::NewMatcher(table, d.type(), d.value())) {
            index->Add(std::move(m));
        }
    }
    index->Build();
    return index;
}

// Heap bytes in use, small blocks and large (mmapped) ones alike.
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void BM_BuildIndex(benchmark::State& state, const char* kind)
{
    workload();
    size_t bytes = 0;
    for (auto _ : state) {
        const size_t before = heapInUse();
        Router::IndexMatcherPtr index = buildIndex(kind);
        bytes = heapInUse() - before;
        benchmark::DoNotOptimize(index);
    }
    state.counters["index_bytes"] = benchmark::Counter(static_cast<double>(bytes));
    state.counters["rules"] = benchmark::Counter(static_cast<double>(workload().site.domain_size()));
}
BENCHMARK_CAPTURE(BM_BuildIndex, mph, "mph")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildIndex, linear, "linear")->Unit(benchmark::kMillisecond);

void BM_MatchAnyPerHost(benchmark::State& state, const char* kind)
{
    const Router::IndexMatcherPtr index = buildIndex(kind);
    const std::vector<std::string>& hosts = workload().hosts;
    size_t i = 0;
    size_t hits = 0;
    for (auto _ : state) {
        hits += index->MatchAny(hosts[i]) ? 1 : 0;
        i = (i + 1) % hosts.size();
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_MatchAnyPerHost, mph, "mph");
BENCHMARK_CAPTURE(BM_MatchAnyPerHost, linear, "linear");
BENCHMARK_CAPTURE(BM_MatchAnyPerHost, mph_noregex, "mph-noregex");

void BM_MatchIdsPerHost(benchmark::State& state, const char* kind)
{
    const Router::IndexMatcherPtr index = buildIndex(kind);
    const std::vector<std::string>& hosts = workload().hosts;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(index->Match(hosts[i]));
        i = (i + 1) % hosts.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_MatchIdsPerHost, mph, "mph");
BENCHMARK_CAPTURE(BM_MatchIdsPerHost, linear, "linear");

// Through the geosite entry point with names as they arrive (capitals, root dot), which brings
// each name to matching form before asking the code's index.
void BM_GeoSiteFirstMatchCodeMixedCase(benchmark::State& state)
{
    routercommon::GeoSiteList list;
    *list.add_site() = workload().site;
    list.mutable_site(0)->set_country_code("big");
    const std::string path = "/tmp/geosite-bench-" + std::to_string(::getpid()) + ".dat";
    std::ofstream(path, std::ios::binary) << list.SerializeAsString();
    Router::GeoSiteMatch geo("mph", path);
    ::unlink(path.c_str());
    geo.AddCode("big");
    geo.ClearGeoSiteList();
    std::vector<std::string> hosts = workload().hosts;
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
