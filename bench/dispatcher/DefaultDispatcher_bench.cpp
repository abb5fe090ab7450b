// Whole dispatch of a new TCP flow (routing context, outbound context, both passes) through a
// realistic rule set: 20 configured rules, two geosite lists, one geoip list, plus the defaults.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/EndPointAdapter.h"
#include "common/ClientConfigure.h"
#include "dispatcher/DefaultDispatcher.h"
#include "dispatcher/router/SingleMmdbAdapterWrapper.h"
#include "domainmatch/GeoSite.pb.h"

namespace {

namespace fs = std::filesystem;

// Times how long the dispatcher takes to decide one TCP flow, and checks that the decision is the
// expected one. The first benchmark to run builds a shared fixture: a geosite file and a geoip
// database in a temporary folder, their paths in the global configuration, then a dispatcher made
// from this document. Each benchmark then sends one fixed destination through that dispatcher
// again and again. Expected results are handler names, so changing a rule, an outbound's handler
// or a default here can change what the benchmarks must expect.
const char* const kDivert = R"({
  "defaultRoutingHandler": "tunnel", "defaultDnsHandler": "local", "defaultDomainHandler": "local",
  "dispatcher": {
    "outbounds": [
      {"tag": "direct", "handler": "local"}, {"tag": "proxy", "handler": "tunnel"},
      {"tag": "cn2", "handler": "tunnel", "setting": {"divertType": "cn2"}}, {"tag": "deny", "handler": "block"},
      {"tag": "inspect", "handler": "deepCheck", "setting": {
        "routing": {"rules": [{"outboundTag": "echo", "packetCount": 3}]},
        "outbounds": [{"tag": "echo", "handler": "response", "setting": {"type": "echo", "delay": 30}}]}}
    ],
    "routing": {"rules": [
      {"outboundTag": "deny", "domains": ["geosite:ads"]},
      {"outboundTag": "inspect", "dport": "3074", "transportProtocol": "udp"},
      {"outboundTag": "proxy", "dport": "3074,3478-3480", "transportProtocol": "udp"},
      {"outboundTag": "proxy", "domains": ["geosite:games"]},
      {"outboundTag": "direct", "dip": ["192.168.0.0/16", "10.0.0.0/8", "172.16.0.0/12", "100.64.0.0/10"]},
      {"outboundTag": "proxy", "dport": "27015-27050", "transportProtocol": "udp,tcp"},
      {"outboundTag": "proxy", "domains": ["full:login.game.example", "domain:cdn.game.example"], "appProtocol": "tls"},
      {"outboundTag": "direct", "domains": ["keyword:update", "keyword:windowsupdate", "regexp:^dl[0-9]+\\.example\\.net$"]},
      {"outboundTag": "proxy", "dip": ["203.0.113.0/24", "198.51.100.0/24"], "isGame": "true"},
      {"outboundTag": "deny", "dport": "6881-6889", "transportProtocol": "tcp,udp"},
      {"outboundTag": "cn2", "dport": "7000-7010"},
      {"outboundTag": "direct", "domains": ["domain:bank.example", "domain:gov.example", "domain:edu.example"]},
      {"outboundTag": "proxy", "domains": ["domain:voice.example"], "dport": "!53"},
      {"outboundTag": "direct", "sip": ["10.8.0.0/24"], "dport": "22"},
      {"outboundTag": "proxy", "dport": "443", "appProtocol": "http", "domains": ["keyword:stream"]},
      {"outboundTag": "deny", "domains": ["full:telemetry.example.com", "full:metrics.example.com"]},
      {"outboundTag": "proxy", "dip": ["45.0.0.0/8"], "transportProtocol": "udp"},
      {"outboundTag": "direct", "dip": ["geoip:CN"]},
      {"outboundTag": "proxy", "domains": ["domain:chat.example", "domain:social.example"]},
      {"outboundTag": "direct", "dport": "123", "transportProtocol": "udp"}
    ]}
  }
})";

// Writes the geosite lists as a serialized protobuf message and returns the file's path; the
// folder must already exist.
std::string geositeFile(const fs::path& folder)
{
    routercommon::GeoSiteList list;
    auto addSite = [&list](const std::string& code, int count, const std::string& stem) {
        routercommon::GeoSite* site = list.add_site();
        site->set_country_code(code);
        for (int i = 0; i < count; ++i) {
            routercommon::Domain* domain = site->add_domain();
            // Every ten entries give one Plain, two Full and seven RootDomain values, so "ads"
            // with 3000 entries holds 300, 600 and 2100 of them.
            const int kind = i % 10;
            domain->set_type(kind == 0 ? routercommon::Domain::Plain
                                       : (kind < 3 ? routercommon::Domain::Full : routercommon::Domain::RootDomain));
            // Plain entries are bare stems, the others whole host names: i = 10 gives
            // "gamehost10", i = 15 gives "gamehost15.example.com".
            domain->set_value(kind == 0 ? stem + std::to_string(i) : stem + std::to_string(i) + ".example.com");
        }
    };
    // The codes must match the "geosite:ads" and "geosite:games" conditions in kDivert. Different
    // stems keep the lists apart, so a games host is not also an ads entry, whose rule stands
    // earlier and blocks.
    addSite("ads", 3000, "adserver");
    addSite("games", 800, "gamehost");
    const std::string path = (folder / "geosite.dat").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed on.
    std::ofstream(path, std::ios::binary) << list.SerializeAsString();
    return path;
}

// The geoip database is written by the MaxMind DB writer script the tests use; without perl the
// geoip rule simply sees the code "null".
std::string geoipFile(const fs::path& folder)
{
    const fs::path script = fs::path(KV_SOURCE_DIR) / "tests/helper/dispatcher/router/make_geoip_fixture.pl";
    const std::string path = (folder / "geoip.mmdb").string();
    const std::string command = "perl '" + script.string() + "' '" + path + "' 1.2.3.0/24=CN 5.6.0.0/16=US";
    // Any non-zero exit status gives an empty path instead of stopping the run.
    return std::system(command.c_str()) == 0 ? path : std::string();
}

class Setup {
public:
    // The process id in the folder name keeps benchmark processes running at the same time out of
    // each other's files.
    Setup() : m_folder(fs::temp_directory_path() / ("kv-dispatch-bench-" + std::to_string(getpid())))
    {
        fs::create_directories(m_folder);
        auto* config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
        // Both paths are set before the dispatcher is constructed, so they are in place whenever
        // it reads them.
        config->m_geositePath = geositeFile(m_folder);
        config->m_mmdbPath = geoipFile(m_folder);
        rapidjson::Document divert;
        divert.Parse(kDivert);
        m_dispatcher = std::make_shared<dispatcher::DefaultDispatcher>(divert);
    }
    ~Setup() { fs::remove_all(m_folder); }

    std::shared_ptr<dispatcher::DefaultDispatcher> m_dispatcher;

private:
    fs::path m_folder;
};

// The function-local static is built on the first call and shared by all three benchmarks, so
// anything the dispatcher remembers carries over between them. Its destructor removes the folder
// at normal program exit.
Setup& setup()
{
    static Setup instance;
    return instance;
}

// Runs one flow per iteration and compares the last divert type with `expected`. Fetching the
// fixture before the loop keeps its construction out of the timing.
void dispatchTcp(benchmark::State& state, const char* address, uint16_t port, const char* host, const char* expected)
{
    auto& dispatcher = setup().m_dispatcher;
    // inet_addr returns network byte order; ntohl turns it into the host order the endpoints are
    // given here.
    const uint32_t destination = ntohl(inet_addr(address));
    auto source = std::make_shared<kvproxy::EndPointAdapter>(ntohl(inet_addr("10.8.0.2")), 51000, 6, "", 0, 0);
    std::string divert;
    for (auto _ : state) {
        // The decision is read back from the remote endpoint, so each iteration starts with a new
        // one, untouched by the previous dispatch. Creating it and both contexts is part of the
        // measured time.
        auto remote = std::make_shared<kvproxy::EndPointAdapter>(destination, port, 6, "", 0, 0);
        remote->setDomain("tls");
        auto routing = dispatcher::CreateRoutingContext(source, remote, nullptr, host);
        auto outbound = std::make_shared<dispatcher::OutboundContext>(remote);
        dispatcher->Dispatch(routing, outbound);
        divert = remote->divertType();
        benchmark::DoNotOptimize(outbound->flags);
    }
    // A wrong decision is reported as a benchmark error, so a figure for the wrong path does not
    // pass unnoticed.
    if (divert != expected) {
        state.SkipWithError(("unexpected divert type " + divert).c_str());
    }
}

// A host no rule names: every domain condition is tested and the default domain rule decides.
void BM_DispatchTcpUnlistedHost(benchmark::State& state)
{
    // "local" is the defaultDomainHandler; defaultRoutingHandler would have given "tunnel".
    dispatchTcp(state, "93.184.216.34", 443, "www.Unlisted-Site.org", "local");
}
BENCHMARK(BM_DispatchTcpUnlistedHost);

// A host in the second geosite list.
void BM_DispatchTcpGeositeHost(benchmark::State& state)
{
    // Entry 15 is a RootDomain (15 % 10 = 5), so it also covers the "api." subdomain; the rule's
    // outbound "proxy" has the handler "tunnel".
    dispatchTcp(state, "93.184.216.34", 443, "api.gamehost15.example.com", "tunnel");
}
BENCHMARK(BM_DispatchTcpGeositeHost);

// No host: the address rules decide, through the geoip database (remembered after the first flow).
void BM_DispatchTcpGeoipAddress(benchmark::State& state)
{
    dispatchTcp(state, "1.2.3.4", 443, "", "local");
}
BENCHMARK(BM_DispatchTcpGeoipAddress);

} // namespace
