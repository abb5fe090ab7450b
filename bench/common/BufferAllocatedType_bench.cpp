// Cost of the packet path's buffer steps: a header prepended into the head room, a payload
// appended behind it, and the intrusive pointer copy that every hand-over makes.
#include <benchmark/benchmark.h>

#include <vector>

#include "common/BufferAllocatedType.h"

namespace {

using kvproxy::BufferAllocatedType;

void BM_BufferPrependHeader(benchmark::State& state)
{
    BufferAllocatedType buffer(2048, 0);
    for (auto _ : state) {
        buffer.initHeadroom(128);
        unsigned char* header = buffer.prepend(28);
        header[0] = 0x45;
        benchmark::DoNotOptimize(header);
    }
}
BENCHMARK(BM_BufferPrependHeader);

void BM_BufferAppendPayload(benchmark::State& state)
{
    BufferAllocatedType buffer(2048, 0);
    const std::vector<unsigned char> payload(static_cast<size_t>(state.range(0)), 0xAB);
    for (auto _ : state) {
        buffer.initHeadroom(128);
        buffer.append(payload.data(), payload.size());
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BufferAppendPayload)->Arg(64)->Arg(1400);

void BM_RCPtrCopy(benchmark::State& state)
{
    auto buffer = kvproxy::makeRc<BufferAllocatedType>(2048, 0);
    for (auto _ : state) {
        kvproxy::BufferPtr copy = buffer;
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_RCPtrCopy);

} // namespace
