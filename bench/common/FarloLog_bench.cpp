// Cost of a log call that the level filters out, the common case on the packet path.
#include <benchmark/benchmark.h>

#include "common/FarloLog.h"

namespace {

void BM_FilteredOutLogCall(benchmark::State& state)
{
    kvproxy::FarloLog log;
    log.init([](const std::string&) {});
    for (auto _ : state) {
        log.debug("bench.cpp", 1, "flow %d dropped: %s", 42, "reason");
    }
    log.shutdown();
}
BENCHMARK(BM_FilteredOutLogCall);

} // namespace
