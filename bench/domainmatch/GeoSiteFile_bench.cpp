// Reading a geosite file from disk: a hostile one at the record limit (empty sites, two bytes of
// file each, about 85 bytes each once decoded) and a real-sized one (300,000 domains of about
// 20 bytes in 300 sites).
//
// Bound: the file at the record limit (2^20 records, 2 MB) read within about 1 s and 100 MB of
// peak memory (counter "peak_rss_mb", the process's peak), where the earlier limit let 8 MB cost
// 4 s and 340 MB; the real-sized file within the same. How measured: Google Benchmark, 3
// repetitions, each a whole read and decode of the file written once before.
#include "domainmatch/GeoSiteFile.h"

#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

std::string writeFile(const std::string& name, const std::string& bytes)
{
    const std::string path = "/tmp/kv-bench-" + std::to_string(getpid()) + "-" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string lengthDelimited(uint8_t field, const std::string& body)
{
    std::string out(1, static_cast<char>(field << 3 | 2));
    size_t length = body.size();
    do {
        const auto byte = static_cast<uint8_t>(length & 0x7f);
        length >>= 7;
        out += static_cast<char>(length != 0 ? byte | 0x80 : byte);
    } while (length != 0);
    return out + body;
}

void readFile(benchmark::State& state, const std::string& bytes)
{
    const std::string path = writeFile(std::to_string(state.range(0)), bytes);
    for (auto _ : state) {
        routercommon::GeoSiteList list;
        std::string error;
        benchmark::DoNotOptimize(Router::ReadGeoSiteFile(path, list, error));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["file_mb"] = static_cast<double>(bytes.size()) / 1e6;
    state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1e3;
    ::unlink(path.c_str());
}

void BM_GeoSiteAtRecordLimit(benchmark::State& state)
{
    std::string bytes;
    for (int64_t i = 0; i < state.range(0); ++i) {
        bytes += std::string("\x0a\x00", 2);
    }
    readFile(state, bytes);
}
BENCHMARK(BM_GeoSiteAtRecordLimit)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_GeoSiteRealSized(benchmark::State& state)
{
    std::string bytes;
    for (int site = 0; site < 300; ++site) {
        std::string body = lengthDelimited(1, "code" + std::to_string(site));
        for (int i = 0; i < state.range(0) / 300; ++i) {
            // Domain: type RootDomain (2), value.
            body += lengthDelimited(2, std::string("\x08\x02", 2) +
                                           lengthDelimited(2, "host" + std::to_string(i) + ".example.com"));
        }
        bytes += lengthDelimited(1, body);
    }
    readFile(state, bytes);
}
BENCHMARK(BM_GeoSiteRealSized)->Arg(300000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace
