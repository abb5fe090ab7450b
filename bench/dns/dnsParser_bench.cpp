// DNS messages as the divert policy sees them, ns per message: validity test plus decode of a
// typical response (one CNAME and four A records behind compressed names, 117 bytes) and of a
// query carrying an EDNS OPT record; the bytes of an A query; a response built from a query; and
// the in-place rewrite of a response's A answers.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/BufferManager.h"
#include "dns/dnsParser.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Question "www.example.test" A IN, at byte 12 of every message below.
const Bytes kQuestion = {3, 'w', 'w', 'w', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1};

Bytes header(uint16_t id, uint16_t flags, uint16_t questions, uint16_t answers, uint16_t additional)
{
    auto hi = [](uint16_t v) { return static_cast<uint8_t>(v >> 8); };
    auto lo = [](uint16_t v) { return static_cast<uint8_t>(v & 0xFF); };
    return {hi(id),      lo(id),      hi(flags), lo(flags), hi(questions),  lo(questions),
            hi(answers), lo(answers), 0,         0,         hi(additional), lo(additional)};
}

void append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

// A recursive resolver's answer: www.example.test CNAME edge.example.test (the target's tail a
// pointer to "example.test" at byte 16), then four A records named by a pointer to the target.
Bytes typicalResponse()
{
    Bytes m = header(0xBEEF, 0x8180, 1, 5, 0);
    append(m, kQuestion);
    // Byte 34: the CNAME record, its data at byte 46.
    append(m, {0xC0, 0x0C, 0, 5, 0, 1, 0, 0, 0x0E, 0x10, 0, 7, 4, 'e', 'd', 'g', 'e', 0xC0, 0x10});
    for (uint8_t host = 10; host < 14; ++host) {
        append(m, {0xC0, 0x2E, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 198, 51, 100, host});
    }
    return m;
}

// A stub resolver's query with the usual EDNS OPT record (UDP payload 1232).
Bytes typicalQuery()
{
    Bytes m = header(0x1A2B, 0x0100, 1, 0, 1);
    append(m, kQuestion);
    append(m, {0, 0, 41, 0x04, 0xD0, 0, 0, 0, 0, 0, 0});
    return m;
}

uint32_t length(const Bytes& bytes)
{
    return static_cast<uint32_t>(bytes.size());
}

// Validity test and decode of one message; `addresses` is the count of A answers it holds.
void BM_DnsDecode(benchmark::State& state, Bytes (*make)(), size_t addresses)
{
    const kvproxy::DnsParser parser;
    const Bytes message = make();
    const kvproxy::DnsMessage expected = parser.decode(message.data(), length(message));
    if (expected.domain != "www.example.test" || expected.addresses.size() != addresses) {
        state.SkipWithError("the message does not decode to its name and addresses");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(parser.isValidPacket(message.data(), length(message)));
        kvproxy::DnsMessage decoded = parser.decode(message.data(), length(message));
        benchmark::DoNotOptimize(decoded);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size()));
}
BENCHMARK_CAPTURE(BM_DnsDecode, response, typicalResponse, 4);
BENCHMARK_CAPTURE(BM_DnsDecode, query, typicalQuery, 0);

void BM_DnsBuildQuery(benchmark::State& state)
{
    const kvproxy::DnsParser parser;
    const std::string domain = "www.example.test";
    for (auto _ : state) {
        std::vector<uint8_t> query = parser.buildQuery(domain);
        benchmark::DoNotOptimize(query.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DnsBuildQuery);

// The query's header is turned into a response header in place; doing so again on the same
// bytes gives the same header, so one query buffer serves every iteration.
void BM_DnsBuildResponse(benchmark::State& state)
{
    const kvproxy::DnsParser parser;
    const Bytes bytes = typicalQuery();
    kvproxy::BufferPtr query = kvproxy::Singleton<kvproxy::BufferManager>::instance()->allocateSized(length(bytes));
    query->append(bytes.data(), bytes.size());
    // 198.51.100.10 to .13 in network byte order.
    const std::vector<uint32_t> addresses = {htonl(0xC633640A), htonl(0xC633640B), htonl(0xC633640C),
                                             htonl(0xC633640D)};
    if (!parser.buildResponse(query, addresses)) {
        state.SkipWithError("the query gives no response");
        return;
    }
    for (auto _ : state) {
        kvproxy::BufferPtr response = parser.buildResponse(query, addresses);
        benchmark::DoNotOptimize(response.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DnsBuildResponse);

void BM_DnsReplaceAnswerAddress(benchmark::State& state)
{
    const kvproxy::DnsParser parser;
    Bytes response = typicalResponse();
    const uint32_t address = htonl(0xC0000201); // 192.0.2.1
    for (auto _ : state) {
        parser.replaceAnswerAddress(response.data(), length(response), &address);
        benchmark::DoNotOptimize(response.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DnsReplaceAnswerAddress);

} // namespace
