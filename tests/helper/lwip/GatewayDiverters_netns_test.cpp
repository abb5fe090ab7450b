// The gateway's diverters end to end: a client in its own namespace connects through the tun
// device to a name the HTTP filter or the CDN optimizer handles; in name-based mode the gateway
// learns the name from the first bytes (HTTP Host or TLS server name), resolves it through the
// stand-in hub (dnsmasq in the server namespace) and then asks the hub for an output to the local
// service instead of the real destination, marked and "local". The direct outbound itself tells
// the gateway its connection's local port, under which the service finds the real destination.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <fstream>

#include "common/ClientConfigure.h"
#include "helper/lwip/GatewayRig.h"
#include "session/LocalTcp.h"
#include "support/BackgroundProcess.h"
#include "support/Eventually.h"
#include "support/NamespaceServer.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

namespace kvtest {
namespace {

constexpr char kWeb[] = "198.51.100.10";
constexpr char kDns[] = "198.51.100.53";
constexpr uint16_t kServicePort = 49253;
constexpr uint16_t kCdnHttpPort = 8088;
constexpr uint16_t kCdnHttpsPort = 8443;

// The local service's side: takes everything, and can report a local port as the direct output
// does once connected.
class LocalServiceOutput : public SinkOutput {
public:
    explicit LocalServiceOutput(const EndPointAdapter& remote) : SinkOutput(remote, SIZE_MAX) {}
    void reportLocalPort(uint16_t port, bool remove)
    {
        if (m_localPortCallback) {
            m_localPortCallback(port, remove, nullptr);
        }
    }
    bool hasLocalPortCallback() const { return static_cast<bool>(m_localPortCallback); }
};

struct Asked {
    std::string remote; // address:port/divert type
    uint8_t httpFilterMark;
    bool cdnMark;
    std::shared_ptr<LocalServiceOutput> output;
};

struct DivertCase {
    const char* name;
    const char* host;
    bool tls;
    const char* remote; // the output asked for
    uint8_t httpFilterMark;
    bool cdnMark;
};

class GatewayDivertsBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        KV_REQUIRE_NETNS();
        m_client = std::make_unique<NetNamespace>("gdc");
        m_server = std::make_unique<NetNamespace>("gds");
        ASSERT_TRUE(m_client->valid() && m_server->valid());
        m_server->execOrFail({"ip", "addr", "add", std::string(kDns) + "/32", "dev", "lo"});
        ASSERT_TRUE(m_rig.start(m_client->name(), m_server->name(), "gd0", "10.10.10.2/24", {"default"}));
        m_dns = std::make_unique<BackgroundProcess>(std::vector<std::string>{
            "ip", "netns", "exec", m_server->name(), "dnsmasq", "-k", "--no-resolv", "--no-hosts", "--bind-interfaces",
            std::string("--listen-address=") + kDns, std::string("--address=/example.test/") + kWeb,
            "--pid-file=" + m_dir.file("dns.pid")});
        auto* config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
        m_rig.runSync([&] {
            config->m_enableProxyModeDNS = true;
            config->m_localdnsservers = {kDns};
            config->m_rpcPort = 49252;
            config->m_servicePort = kServicePort;
            config->m_superProxyDomains = {"filtered.example.test", "both.example.test"};
            config->m_cn2DownloadConnected = true;
            config->m_cn2DownloadEnabled = true;
            kvproxy::CdnOptimizerDiverterCfgMgr& cdn = *config->cdnOptimizerCfg();
            cdn.m_verified = true;
            cdn.m_cdnProxyName = "optimizer";
            cdn.m_domains = {"cdn.example.test", "both.example.test"};
            cdn.m_httpPort = kCdnHttpPort;
            cdn.m_httpsPort = kCdnHttpsPort;
            m_rig.manager().initCdnOptimizer();
            StandInHub& hub = m_rig.hub();
            hub.makeOutput = [this, &hub](EndPointAdapter& remote) -> std::shared_ptr<kvproxy::OutputTransportBase> {
                if (remote.transportProtocol() != 6) {
                    auto output = std::make_shared<DirectUdpOutput>(hub.io(), remote);
                    output->start();
                    return output;
                }
                auto output = std::make_shared<LocalServiceOutput>(remote);
                std::lock_guard<std::mutex> lock(m_mutex);
                m_asked.push_back(Asked{remote.addressPortText() + "/" + remote.divertType(), remote.flag(),
                                        remote.m_cdnOptimizer, output});
                return output;
            };
        });
        m_configured = true;
    }

    void TearDown() override
    {
        if (!m_configured) {
            return;
        }
        auto* config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
        m_rig.runSync([&] {
            config->m_enableProxyModeDNS = false;
            config->m_localdnsservers.clear();
            config->m_rpcPort = 0;
            config->m_servicePort = 0;
            config->m_superProxyDomains.clear();
            config->m_cn2DownloadConnected = false;
            config->m_cn2DownloadEnabled = false;
            *config->cdnOptimizerCfg() = kvproxy::CdnOptimizerDiverterCfgMgr();
            m_rig.hub().makeOutput = nullptr;
        });
        m_rig.stop();
    }

    // Connects to kWeb:8080 and sends an HTTP request or a ClientHello naming `host`; the connection
    // stays open until the test has seen the gateway ask for the flow's output.
    CommandResult connectNaming(const std::string& host, bool tls)
    {
        const std::string done = m_dir.file("asked");
        const std::string script =
            "import os,socket,struct,time\n"
            "def p16(v): return struct.pack('!H',v)\n"
            "name=b'" +
            host +
            "'\n"
            "sni=p16(len(name)+3)+b'\\0'+p16(len(name))+name\n"
            "ext=p16(0)+p16(len(sni))+sni\n"
            "body=p16(0x0303)+b'\\x11'*32+b'\\0'+p16(2)+p16(0x1301)+b'\\x01\\0'+p16(len(ext))+ext\n"
            "msg=b'\\x01\\0'+p16(len(body))+body\n"
            "hello=b'\\x16\\x03\\x01'+p16(len(msg))+msg\n"
            "get=b'GET / HTTP/1.1\\r\\nHost: '+name+b'\\r\\n\\r\\n'\n"
            "s=socket.create_connection(('" +
            std::string(kWeb) + "',8080))\n" + "s.sendall(" + (tls ? "hello" : "get") +
            ")\n"
            "while not os.path.exists('" +
            done +
            "'):\n"
            "    time.sleep(0.05)\n";
        std::future<CommandResult> client = std::async(std::launch::async, [&] {
            return m_client->exec({"python3", "-c", script}, 2 * kLoadedWait);
        });
        eventually([&] { return !asked().empty(); });
        std::ofstream(done).close();
        return client.get();
    }

    std::vector<Asked> asked()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_asked;
    }

    std::unique_ptr<NetNamespace> m_client;
    std::unique_ptr<NetNamespace> m_server;
    TempDir m_dir;
    GatewayRig m_rig;
    std::unique_ptr<BackgroundProcess> m_dns;
    std::mutex m_mutex;
    std::vector<Asked> m_asked;
    bool m_configured = false;
};

class GatewayDiverts : public GatewayDivertsBase, public ::testing::WithParamInterface<DivertCase> {};

TEST_P(GatewayDiverts, FlowToTheHostAsksForTheLocalService)
{
    const CommandResult result = connectNaming(GetParam().host, GetParam().tls);
    ASSERT_EQ(result.status, 0) << result.output;
    const std::vector<Asked> flows = asked();
    ASSERT_EQ(flows.size(), 1U);
    EXPECT_EQ(flows[0].remote, GetParam().remote);
    EXPECT_EQ(flows[0].httpFilterMark, GetParam().httpFilterMark);
    EXPECT_EQ(flows[0].cdnMark, GetParam().cdnMark);

    // The HTTP filter's service learns the real destination by the output's local port.
    const std::string real = std::string(kWeb) + ":8080";
    std::string known;
    std::string forgotten = "kept";
    m_rig.runSync([&] {
        EXPECT_EQ(flows[0].output->hasLocalPortCallback(), GetParam().httpFilterMark != 0);
        flows[0].output->reportLocalPort(40001, false);
        if (auto remote = m_rig.manager().getRemoteEndPoint(40001)) {
            known = remote->addressPortText();
        }
        flows[0].output->reportLocalPort(40001, true);
        forgotten = m_rig.manager().getRemoteEndPoint(40001) ? "kept" : "";
    });
    EXPECT_EQ(known, GetParam().httpFilterMark != 0 ? real : std::string());
    EXPECT_EQ(forgotten, "");
}

INSTANTIATE_TEST_SUITE_P(
    Gateway, GatewayDiverts,
    ::testing::Values(DivertCase{"httpFilterByHost", "filtered.example.test", false, "127.0.0.1:49253/local", 1, false},
                      DivertCase{"httpFilterByServerName", "filtered.example.test", true, "127.0.0.1:49253/local", 1,
                                 false},
                      DivertCase{"cdnHttp", "cdn.example.test", false, "127.0.0.12:8088/local", 0, true},
                      DivertCase{"cdnTls", "cdn.example.test", true, "127.0.0.12:8443/local", 0, true},
                      DivertCase{"httpFilterFirst", "both.example.test", true, "127.0.0.1:49253/local", 1, false},
                      DivertCase{"neither", "plain.example.test", false, "198.51.100.10:8080/tunnel", 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The direct outbound toward the HTTP filter's service (a listener in the server namespace): once
// connected it tells the gateway its connection's local port, under which the gateway keeps the
// flow's real destination for the service, and once the flow ended the entry goes.
TEST_F(GatewayDivertsBase, TheDirectOutboundReportsItsLocalPortToTheGateway)
{
    const std::string service = "import socket\n"
                                "s=socket.socket()\n"
                                "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                                "s.bind(('127.0.0.1'," +
                                std::to_string(kServicePort) +
                                "))\n"
                                "s.listen()\n"
                                "while True:\n"
                                "  c,_=s.accept()\n"
                                "  while c.recv(65536): pass\n"
                                "  c.close()\n";
    const auto listener = serveInNamespace(*m_server, service, kServicePort);
    ASSERT_NE(listener, nullptr) << "the service never listened";
    std::shared_ptr<kvproxy::LocalTcp> direct;
    m_rig.runSync([&] {
        StandInHub& hub = m_rig.hub();
        hub.makeOutput = [&direct, &hub](EndPointAdapter& remote) -> std::shared_ptr<kvproxy::OutputTransportBase> {
            if (remote.transportProtocol() != 6) {
                auto output = std::make_shared<DirectUdpOutput>(hub.io(), remote);
                output->start();
                return output;
            }
            direct = std::make_shared<kvproxy::LocalTcp>();
            direct->init(hub.io(), remote, kvproxy::DirectSocketSettings());
            return direct;
        };
    });

    // The client holds its connection open until the test has looked.
    const std::string done = m_dir.file("done");
    const std::string script = "import os,socket,time\n"
                               "s=socket.create_connection(('" +
                               std::string(kWeb) +
                               "',8080))\n"
                               "s.sendall(b'GET / HTTP/1.1\\r\\nHost: filtered.example.test\\r\\n\\r\\n')\n"
                               "while not os.path.exists('" +
                               done +
                               "'): time.sleep(0.05)\n"
                               "s.close()\n";
    BackgroundProcess client({"ip", "netns", "exec", m_client->name(), "python3", "-c", script});
    uint16_t port = 0;
    std::string known;
    ASSERT_TRUE(eventually([&] {
        m_rig.runSync([&] {
            if (!direct) {
                return;
            }
            // "tcp:" local address | local port | remote address | remote port
            const std::string key = direct->keyText();
            const size_t first = key.find('|');
            port = first == std::string::npos ? 0 : static_cast<uint16_t>(std::stoul(key.substr(first + 1)));
            auto remote = port != 0 ? m_rig.manager().getRemoteEndPoint(port) : nullptr;
            known = remote ? remote->addressPortText() : std::string();
        });
        return !known.empty();
    })) << "the gateway never learned the flow's port";
    EXPECT_EQ(known, std::string(kWeb) + ":8080");

    std::ofstream(done).put('\n');
    EXPECT_TRUE(eventually([&] {
        bool forgotten = false;
        m_rig.runSync([&] { forgotten = m_rig.manager().getRemoteEndPoint(port) == nullptr; });
        return forgotten;
    })) << "the port of the ended flow is still known";
    m_rig.runSync([&] {
        m_rig.hub().makeOutput = nullptr;
        direct.reset();
    });
}

} // namespace
} // namespace kvtest
