// The gateway end to end: a client namespace routes everything into a real tun device, the
// gateway's stack terminates every flow, and the stand-in "local" outputs carry them from a
// server namespace to real servers (a Python HTTP server, openssl s_server, dnsmasq) on
// arbitrary addresses there. ICMP echoes are answered by the stand-in output itself.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "common/ClientConfigure.h"
#include "helper/lwip/GatewayCases.h"
#include "helper/lwip/GatewayRig.h"
#include "helper/protocol/CamouflageConfig.h"
#include "lwip/LwipTcp.h"
#include "lwip/tcp_priv.h"
#include "session/FlowSession.h"
#include "session/LocalTcp.h"
#include "support/BackgroundProcess.h"
#include "support/Eventually.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

namespace kvtest {
namespace {

constexpr char kWeb[] = "198.51.100.10";
constexpr char kTls[] = "198.51.100.20";
constexpr char kDns[] = "198.51.100.53";
constexpr char kBlocked[] = "198.51.100.66";
constexpr size_t kBigFile = 4 * 1024 * 1024;

class GatewayNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        KV_REQUIRE_NETNS();
        m_client = std::make_unique<NetNamespace>("gwc");
        m_server = std::make_unique<NetNamespace>("gws");
        ASSERT_TRUE(m_client->valid() && m_server->valid());
        for (const char* address : {kWeb, kTls, kDns, kBlocked}) {
            m_server->execOrFail({"ip", "addr", "add", std::string(address) + "/32", "dev", "lo"});
        }
        ASSERT_TRUE(m_rig.start(m_client->name(), m_server->name(), "gw0", "10.10.10.2/24", {"default"}));

        std::vector<uint8_t> bytes(kBigFile);
        std::mt19937 rng(7);
        for (auto& b : bytes) {
            b = static_cast<uint8_t>(rng());
        }
        std::ofstream(m_dir.file("big"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        m_web = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"ip", "netns", "exec", m_server->name(), "python3", "-m", "http.server", "--bind",
                                     kWeb, "8080", "--directory", m_dir.path()});
        ASSERT_TRUE(eventually([&] {
            return m_server->exec({"curl", "-s", "-o", "/dev/null", std::string("http://") + kWeb + ":8080/"}).status ==
                   0;
        }));
    }

    CommandResult inClient(const std::vector<std::string>& argv,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        return m_client->exec(argv, timeout);
    }

    std::unique_ptr<NetNamespace> m_client;
    std::unique_ptr<NetNamespace> m_server;
    TempDir m_dir;
    GatewayRig m_rig;
    std::unique_ptr<BackgroundProcess> m_web;
};

TEST_F(GatewayNetns, HttpDownloadArrivesWholeThroughTheGateway)
{
    const CommandResult result =
        inClient({"curl", "-s", "-o", m_dir.file("got"), std::string("http://") + kWeb + ":8080/big"});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(runCommand({"cmp", m_dir.file("big"), m_dir.file("got")}).status, 0);
    const auto flows = m_rig.hub().flows();
    ASSERT_FALSE(flows.empty());
    EXPECT_EQ(flows.front().rfind(std::string(kWeb) + ":8080/6/", 0), 0U) << flows.front();
}

TEST_F(GatewayNetns, HttpsThroughOpensslServer)
{
    ASSERT_EQ(runCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=tls.test", "-days",
                          "1", "-keyout", m_dir.file("key.pem"), "-out", m_dir.file("cert.pem")})
                  .status,
              0);
    BackgroundProcess tls({"ip", "netns", "exec", m_server->name(), "openssl", "s_server", "-accept",
                           std::string(kTls) + ":8443", "-cert", m_dir.file("cert.pem"), "-key", m_dir.file("key.pem"),
                           "-www", "-quiet"});
    CommandResult result;
    ASSERT_TRUE(eventually([&] {
        result = inClient({"curl", "-sk", std::string("https://") + kTls + ":8443/"}, std::chrono::seconds(10));
        return result.status == 0;
    })) << result.output;
    EXPECT_NE(result.output.find("s_server"), std::string::npos) << result.output;
}

TEST_F(GatewayNetns, DigAndPingReachTheirAnswers)
{
    BackgroundProcess dns({"ip", "netns", "exec", m_server->name(), "dnsmasq", "-k", "--no-resolv", "--no-hosts",
                           "--bind-interfaces", std::string("--listen-address=") + kDns,
                           "--address=/host.example.test/192.0.2.7", "--pid-file=" + m_dir.file("dns.pid")});
    CommandResult dig;
    ASSERT_TRUE(eventually([&] {
        dig = inClient({"dig", "+short", "+tries=1", "+time=1", std::string("@") + kDns, "host.example.test"});
        return dig.status == 0 && dig.output.find("192.0.2.7") != std::string::npos;
    })) << dig.output;

    // Any address: the stand-in output answers the echoes; the replies come from the pinged address.
    const CommandResult ping = inClient({"ping", "-c", "3", "-i", "0.2", "-w", "30", "203.0.113.9"});
    EXPECT_EQ(ping.status, 0) << ping.output;
    EXPECT_NE(ping.output.find("from 203.0.113.9"), std::string::npos) << ping.output;
}

// The round-trip time of the first reply ping printed, in ms; -1 without one.
double firstPingTime(const std::string& output)
{
    std::smatch match;
    return std::regex_search(output, match, std::regex("time=([0-9.]+) ms")) ? std::stod(match[1]) : -1;
}

bool hubCarried(const std::vector<std::string>& flows, const std::string& address)
{
    for (const std::string& flow : flows) {
        if (flow.rfind(address + ":", 0) == 0) {
            return true;
        }
    }
    return false;
}

// A camouflaged address: the engine answers the ping itself, never before the configured delay,
// and the hub is never asked for an output; any other address still goes to the hub.
TEST_F(GatewayNetns, PingToACamouflagedAddressIsAnsweredByTheEngineAfterItsDelay)
{
    const std::string delayed = "203.0.113.77";
    m_rig.runSync([&] { m_rig.manager().setDivertFilter(camouflageDivert("400", {delayed + "/32"})); });
    const CommandResult ping = inClient({"ping", "-c", "2", "-i", "0.6", "-w", "30", delayed});
    ASSERT_EQ(ping.status, 0) << ping.output;
    EXPECT_NE(ping.output.find("from " + delayed), std::string::npos) << ping.output;
    // 400 ms are 409 ticks of 1/1024 s, 399.4 ms.
    EXPECT_GE(firstPingTime(ping.output), 399.0) << ping.output;
    EXPECT_FALSE(hubCarried(m_rig.hub().flows(), delayed));

    const CommandResult other = inClient({"ping", "-c", "1", "-w", "30", "203.0.113.9"});
    EXPECT_EQ(other.status, 0) << other.output;
    EXPECT_TRUE(hubCarried(m_rig.hub().flows(), "203.0.113.9"));
}

struct RefusedCase {
    const char* name;
    const char* address;
    const char* port;
    std::string divert = {}; // a divert document to install first
};

class GatewayRefuses : public GatewayNetns, public ::testing::WithParamInterface<RefusedCase> {};

// Port 853 (DNS over TLS), a "block" rule and a dispatcher's "block" all get RST (the stack
// accepts only after the handshake, so curl sees a refused or a reset connection: exit 7, or 55
// or 56 as the reset meets its send or its receive) instead of a connection that nobody reads,
// which would leave curl to its own deadline (exit 28), or one that ends normally (an empty reply,
// exit 52); no output is ever asked for. The deadline only tells them apart, far above any load's
// delay, so nothing here is timed.
TEST_P(GatewayRefuses, WithReset)
{
    m_rig.runSync([&] {
        if (!GetParam().divert.empty()) {
            EXPECT_TRUE(m_rig.manager().setDivertFilter(GetParam().divert));
        } else {
            m_rig.manager().packetFilter().setIpVector("block", {std::string(kBlocked) + "/32"});
        }
    });
    const CommandResult result = inClient(
        {"curl", "-s", "--max-time", "20", std::string("http://") + GetParam().address + ":" + GetParam().port + "/"},
        std::chrono::seconds(40));
    EXPECT_TRUE(result.status == 7 || result.status == 55 || result.status == 56)
        << result.status << " " << result.output;
    EXPECT_TRUE(m_rig.hub().flows().empty());
    size_t sessions = 1;
    m_rig.runSync([&] { sessions = m_rig.manager().sessionCount(); });
    EXPECT_EQ(sessions, 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Gateway, GatewayRefuses,
    ::testing::Values(RefusedCase{"dnsOverTls", kWeb, "853"}, RefusedCase{"blockRule", kBlocked, "8080"},
                      RefusedCase{"dispatcherBlock", kBlocked, "8080", dispatcherDeciding(kBlocked, "block", "local")}),
    [](const auto& info) { return std::string(info.param.name); });

// A client that ends its sending direction right after the request still gets the whole answer.
TEST_F(GatewayNetns, ClientHalfCloseStillGetsTheWholeResponse)
{
    const std::string script = "import socket,sys\n"
                               "s=socket.create_connection(('" +
                               std::string(kWeb) +
                               "',8080))\n"
                               "s.sendall(b'GET /big HTTP/1.0\\r\\n\\r\\n')\n"
                               "s.shutdown(socket.SHUT_WR)\n"
                               "n=0\n"
                               "while True:\n"
                               "  d=s.recv(65536)\n"
                               "  if not d: break\n"
                               "  n+=len(d)\n"
                               "print(n)\n";
    const CommandResult result = inClient({"python3", "-c", script});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_GT(std::stoul(result.output), kBigFile) << result.output; // headers + body
}

// The server answers and ends its sending, stops reading the client's upload and then closes with
// the upload unread (its kernel resets). The flow, joined to the real direct outbound, is over
// then: the client, still uploading into the engine's full receive window, must see a reset as
// it would from the server itself (RFC 1122 4.2.2.13), not a connection whose window nobody
// opens again, and the engine keeps nothing of it.
TEST_F(GatewayNetns, UploadAfterTheServerEndedAndClosedIsReset)
{
    m_rig.runSync([&] {
        m_rig.hub().makeOutput = [this](EndPointAdapter& remote) -> std::shared_ptr<kvproxy::OutputTransportBase> {
            auto output = std::make_shared<kvproxy::LocalTcp>();
            try {
                output->init(m_rig.hub().io(), remote, kvproxy::DirectSocketSettings{});
            } catch (const boost::system::system_error&) {
                output->close();
                return nullptr;
            }
            return output;
        };
    });
    const std::string server = "import socket,time\n"
                               "l=socket.socket()\n"
                               "l.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                               "l.bind(('" +
                               std::string(kWeb) +
                               "',9000))\n"
                               "l.listen(1)\n"
                               "c,_=l.accept()\n"
                               "c.recv(1)\n"
                               "c.shutdown(socket.SHUT_WR)\n"
                               "time.sleep(3)\n"
                               "c.close()\n"
                               "time.sleep(120)\n";
    BackgroundProcess listener({"ip", "netns", "exec", m_server->name(), "python3", "-c", server});
    ASSERT_TRUE(eventually([&] { return !m_server->exec({"ss", "-Hltn", "sport = :9000"}).output.empty(); }));

    // Sends until the connection fails. The server's close comes 3 s after its FIN; a send that
    // then still waits 15 s for a window counts as stuck (without the reset, the client's own
    // window probes give up only after about half a minute).
    const std::string client = "import socket\n"
                               "s=socket.create_connection(('" +
                               std::string(kWeb) +
                               "',9000),timeout=10)\n"
                               "s.settimeout(15)\n"
                               "chunk=b'x'*65536\n"
                               "try:\n"
                               "  while True: s.send(chunk)\n"
                               "except (ConnectionResetError,BrokenPipeError):\n"
                               "  print('RESET')\n"
                               "except socket.timeout:\n"
                               "  print('STUCK')\n";
    const CommandResult result = inClient({"python3", "-c", client}, std::chrono::seconds(60));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "RESET\n");

    size_t sessions = 1;
    EXPECT_TRUE(eventually([&] {
        m_rig.runSync([&] { sessions = m_rig.manager().sessionCount(); });
        return sessions == 0;
    }));
    bool pcbLeft = true;
    m_rig.runSync([&] {
        pcbLeft = false;
        for (struct tcp_pcb* pcb = tcp_active_pcbs; pcb != nullptr; pcb = pcb->next) {
            pcbLeft = pcbLeft || pcb->local_port == 9000;
        }
    });
    EXPECT_FALSE(pcbLeft) << "the stack still holds the client's connection";
}

// A reader slower than the server: the bytes arrive whole and in order, and the engine thread
// waits for the stack's acknowledgements instead of spinning while the reader stalls. The reader
// paces itself (at most 64 KiB a read, a 50 ms pause after each), so the 4 MiB take at least 3.2 s
// whatever the windows: a rate limit of curl's own averages over its bursts and may finish early.
TEST_F(GatewayNetns, SlowReaderGetsEverythingWhileTheEngineIdles)
{
    const std::string script = "import socket,time\n"
                               "s=socket.create_connection(('" +
                               std::string(kWeb) +
                               "',8080))\n"
                               "s.sendall(b'GET /big HTTP/1.0\\r\\n\\r\\n')\n"
                               "got=[]\n"
                               "while True:\n"
                               "  d=s.recv(65536)\n"
                               "  if not d: break\n"
                               "  got.append(d)\n"
                               "  time.sleep(0.05)\n"
                               "body=b''.join(got).split(b'\\r\\n\\r\\n',1)[1]\n"
                               "open('" +
                               m_dir.file("slow") + "','wb').write(body)\n";
    m_rig.runSync([&] { m_rig.sampleCpu(); });
    const double before = m_rig.engineCpuSeconds();
    const auto begin = std::chrono::steady_clock::now();
    const CommandResult result = inClient({"python3", "-c", script}, std::chrono::seconds(60));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(runCommand({"cmp", m_dir.file("big"), m_dir.file("slow")}).status, 0);
    m_rig.runSync([&] { m_rig.sampleCpu(); });
    const double cpu = m_rig.engineCpuSeconds() - before;
    ASSERT_GT(seconds, 3.0); // else the reader was not slower than the server
    EXPECT_LT(cpu, seconds * 0.25) << "engine thread busy " << cpu << " s of " << seconds << " s";
}

struct KillCase {
    const char* name;
    const char* operations;
    bool closeSessions; // else setDivertOption
};

class GatewayKills : public GatewayNetns, public ::testing::WithParamInterface<KillCase> {};

// "closeSessions" and a "block" operation end a live download.
TEST_P(GatewayKills, LiveDownload)
{
    BackgroundProcess download({"ip", "netns", "exec", m_client->name(), "curl", "-s", "--limit-rate", "200k", "-o",
                                m_dir.file("partial"), std::string("http://") + kWeb + ":8080/big"});
    size_t sessions = 0;
    ASSERT_TRUE(eventually([&] {
        m_rig.runSync([&] { sessions = m_rig.manager().sessionCount(); });
        return sessions > 0;
    }));
    // Live: the first bytes have reached the client.
    ASSERT_TRUE(eventually([&] {
        std::error_code error;
        return std::filesystem::file_size(m_dir.file("partial"), error) > 0 && !error;
    }));
    m_rig.runSync([&] {
        if (GetParam().closeSessions) {
            m_rig.manager().closeSessions(GetParam().operations);
        } else {
            m_rig.manager().setDivertOption(GetParam().operations);
        }
    });
    EXPECT_TRUE(eventually([&] { return !download.running(); }));
    std::ifstream got(m_dir.file("partial"), std::ios::binary | std::ios::ate);
    EXPECT_LT(static_cast<size_t>(got.tellg()), kBigFile);
}

INSTANTIATE_TEST_SUITE_P(
    Gateway, GatewayKills,
    ::testing::Values(
        KillCase{"closeSessionsAll",
                 R"({"operations":[{"type":"closeSessions","value":{"outTag":"ALL","domain":""}}]})", true},
        KillCase{"blockTcp",
                 R"({"operations":[{"type":"divert","value":{"option":"add","outTag":"block","protocol":6}}]})",
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// Name-based mode: the connection waits for its first bytes; a ClientHello written in two parts
// (two segments) still gives its server name, and the flow then reaches its server.
TEST_F(GatewayNetns, ServerNameFromAClientHelloSplitInTwoWrites)
{
    // Should the policy send the name through the relay, the gateway resolves it there first:
    // the resolver is a local one that knows it.
    BackgroundProcess dns({"ip", "netns", "exec", m_server->name(), "dnsmasq", "-k", "--no-resolv", "--no-hosts",
                           "--bind-interfaces", std::string("--listen-address=") + kDns,
                           std::string("--address=/split.example.test/") + kWeb,
                           "--pid-file=" + m_dir.file("dns.pid")});
    auto* config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
    m_rig.runSync([&] {
        config->m_enableProxyModeDNS = true;
        config->m_localdnsservers = {kDns};
    });
    // The client holds its connection open until the test has seen the name: a waiting connection
    // whose client ends is dropped at once, and the resolver may still be starting on a loaded machine.
    const std::string done = m_dir.file("done");
    const std::string script = "import os,socket,struct,time\n"
                               "def p16(v): return struct.pack('!H',v)\n"
                               "name=b'split.example.test'\n"
                               "sni=p16(len(name)+3)+b'\\0'+p16(len(name))+name\n"
                               "ext=p16(0)+p16(len(sni))+sni\n"
                               "body=p16(0x0303)+b'\\x11'*32+b'\\0'+p16(2)+p16(0x1301)+b'\\x01\\0'+p16(len(ext))+ext\n"
                               "msg=b'\\x01\\0'+p16(len(body))+body\n"
                               "rec=b'\\x16\\x03\\x01'+p16(len(msg))+msg\n"
                               "s=socket.create_connection(('" +
                               std::string(kWeb) +
                               "',8080))\n"
                               "s.setsockopt(socket.IPPROTO_TCP,socket.TCP_NODELAY,1)\n"
                               "s.sendall(rec[:30]); time.sleep(0.3); s.sendall(rec[30:])\n"
                               "while not os.path.exists('" +
                               done +
                               "'):\n"
                               "    time.sleep(0.05)\n";
    BackgroundProcess client({"ip", "netns", "exec", m_client->name(), "python3", "-c", script});
    // The name is read from the ClientHello, then the flow reaches the hub once the name resolved.
    std::string host;
    bool reached = false;
    eventually([&] {
        m_rig.runSync([&] {
            for (const auto& session : m_rig.manager().sessions()) {
                if (auto tcp = std::dynamic_pointer_cast<kvproxy::LwipTcp>(session->input())) {
                    host = tcp->host();
                }
            }
        });
        for (const std::string& flow : m_rig.hub().flows()) {
            reached = reached || flow.rfind(std::string(kWeb) + ":8080/6/", 0) == 0;
        }
        return reached && !host.empty();
    });
    {
        std::ofstream touch(done);
    }
    client.stop();
    m_rig.runSync([&] {
        config->m_enableProxyModeDNS = false;
        config->m_localdnsservers.clear();
    });
    EXPECT_EQ(host, "split.example.test");
    EXPECT_TRUE(reached);
}

} // namespace
} // namespace kvtest
