// The start of a divert with a large document: a 2 MB divert document (a versioned rule set with
// 72,000 domain names and 18,000 addresses, plus every other section the start reads) through
// DivertStarter::startDivert and, as the gateway will, the packet filter's setDivertConfig, ms
// per start. The document is parsed once by the start and once by the filter; every section
// reader takes that parse. Bound it compares with: "ParseOnly" measures one parse of the same
// text; a start costs about two such parses plus the table writes ("TablesOnly": the filter's
// sections on an already parsed document). Before, the start's twelve checks and readers and the
// filter's six sections each parsed the whole text again: 18 parses per start.
// Three repetitions each; the mean and spread are printed (read the CPU column on a shared
// machine: the pauses around each start's set-up inflate the wall time).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "client/DataProcessDelegator.h"
#include "client/DivertStarter.h"
#include "common/ClientConfigure.h"
#include "common/JsonLookup.h"
#include "divert/packetFilter.h"

namespace {

using kvproxy::JsonValue;

// The gateway's part of the start: the game's packet filter takes the text.
class FilterProcessor : public kvproxy::DataProcessDelegator {
public:
    bool setDivertFilter(const std::string& text) override
    {
        kvproxy::PacketFilter::Hooks hooks;
        hooks.hostsResolver = [](const std::string&) { return std::vector<std::string>{}; };
        m_filter = std::make_unique<kvproxy::PacketFilter>(nullptr, 0, hooks);
        m_filter->setDivertConfig(text, false);
        return true;
    }
    bool addGameDivert(const std::string&) override { return true; }
    bool removeGameDivert(const std::string&) override { return true; }
    void setDivertOption(const std::string&) override {}
    void closeSessions(const std::string&) override {}
    void initCdnOptimizer() override {}
    void steamSaleOff() override {}
    void initial() override {}
    void deinitial() override {}
    void recvFromTun(kvproxy::BufferPtr&) override {}
    void switchBasicFlow(bool) override {}
    std::string checkDataHost(const uint8_t*, uint32_t) override { return "local"; }
    void changeNetwork() override {}

private:
    std::unique_ptr<kvproxy::PacketFilter> m_filter;
};

// The test fixture's full divert document, grown to about 2 MB of rules.
const std::string& largeDocument()
{
    static const std::string text = [] {
        std::ifstream in(std::string(KV_SOURCE_DIR) + "/tests/helper/client/fixtures/divert/start_full.json");
        const std::string base((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        rapidjson::Document document;
        kvproxy::parseConfigText(base, document);
        auto& allocator = document.GetAllocator();
        JsonValue& dns = document["divert"]["dns"];
        JsonValue servers(rapidjson::kArrayType);
        JsonValue rules(rapidjson::kArrayType);
        const char* const kActions[] = {"local", "tunnel", "block"};
        for (int group = 0; group < 720; ++group) {
            JsonValue domains(rapidjson::kArrayType);
            JsonValue answerDomains(rapidjson::kArrayType);
            JsonValue addresses(rapidjson::kArrayType);
            for (int i = 0; i < 50; ++i) {
                const std::string name = "host" + std::to_string(i) + ".service" + std::to_string(group) + ".example";
                domains.PushBack(JsonValue(name.c_str(), allocator), allocator);
                const std::string answer = "cdn" + std::to_string(i) + ".edge" + std::to_string(group) + ".example";
                answerDomains.PushBack(JsonValue(answer.c_str(), allocator), allocator);
            }
            for (int i = 0; i < 25; ++i) {
                const std::string address =
                    "10." + std::to_string(group / 256) + "." + std::to_string(group % 256) + "." + std::to_string(i);
                addresses.PushBack(JsonValue(address.c_str(), allocator), allocator);
            }
            JsonValue server(rapidjson::kObjectType);
            server.AddMember("outTag", JsonValue(kActions[group % 3], allocator), allocator);
            server.AddMember("domains", domains, allocator);
            servers.PushBack(server, allocator);
            JsonValue rule(rapidjson::kObjectType);
            rule.AddMember("outTag", JsonValue(kActions[(group + 1) % 3], allocator), allocator);
            rule.AddMember("domain", answerDomains, allocator);
            rule.AddMember("ip", addresses, allocator);
            rules.PushBack(rule, allocator);
        }
        dns["servers"] = servers;
        JsonValue routing(rapidjson::kObjectType);
        routing.AddMember("defaultOutTag", "tunnel", allocator);
        routing.AddMember("rules", rules, allocator);
        dns.AddMember("routing", routing, allocator);
        return kvproxy::json::writeCompact(document);
    }();
    return text;
}

void prepareConfiguration()
{
    kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance();
    // No hosts overrides (their resolver thread is not part of the start's cost).
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_mode = 10;
}

void BM_DivertStart_2MB(benchmark::State& state)
{
    const std::string& text = largeDocument();
    for (auto _ : state) {
        state.PauseTiming();
        prepareConfiguration();
        auto processor = std::make_shared<FilterProcessor>();
        kvproxy::DivertStarter starter([processor] { return processor; }, nullptr, kvproxy::NetworkQueries{});
        state.ResumeTiming();
        if (!starter.startDivert(text)) {
            state.SkipWithError("the divert start refused the document");
            break;
        }
    }
    state.counters["document_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_DivertStart_2MB)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_DivertStart_2MB_ParseOnly(benchmark::State& state)
{
    const std::string& text = largeDocument();
    for (auto _ : state) {
        rapidjson::Document document;
        benchmark::DoNotOptimize(kvproxy::parseConfigText(text, document));
    }
}
BENCHMARK(BM_DivertStart_2MB_ParseOnly)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_DivertStart_2MB_TablesOnly(benchmark::State& state)
{
    rapidjson::Document document;
    kvproxy::parseConfigText(largeDocument(), document);
    for (auto _ : state) {
        state.PauseTiming();
        prepareConfiguration();
        kvproxy::PacketFilter::Hooks hooks;
        hooks.hostsResolver = [](const std::string&) { return std::vector<std::string>{}; };
        auto filter = std::make_unique<kvproxy::PacketFilter>(nullptr, 0, hooks);
        state.ResumeTiming();
        filter->setDivertConfig(document, false);
        state.PauseTiming();
        filter.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DivertStart_2MB_TablesOnly)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

} // namespace
