// The divert document's name overrides seen from a client behind the gateway's tun device: a DNS
// rewrite changes what dig is told, and a hosts override ("dnsCache") sends a connection to a
// local address straight out to the name's real address, whatever a dispatcher beside it says,
// with every HTTP request's Host rewritten to the name, which an echo server behind the stand-in
// output sends back as it got it, and a real HTTP server reads the host the client asked for as
// the client wrote it. An upload to the override's name whose server does not read is held to the
// connection's window, through the real direct output: the client's bytes wait in the client, not
// in the engine, and all of them arrive once the server reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "helper/lwip/GatewayRig.h"
#include "lwip/LwipTcp.h"
#include "lwip/tcp.h"
#include "session/LocalTcp.h"
#include "support/BackgroundProcess.h"
#include "support/Eventually.h"
#include "support/NamespaceServer.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

namespace kvtest {
namespace {

constexpr char kDns[] = "198.51.100.53";

class GatewayOverrides : public ::testing::Test {
protected:
    void SetUp() override
    {
        KV_REQUIRE_NETNS();
        m_client = std::make_unique<NetNamespace>("gwoc");
        m_server = std::make_unique<NetNamespace>("gwos");
        ASSERT_TRUE(m_client->valid() && m_server->valid());
        m_server->execOrFail({"ip", "addr", "add", std::string(kDns) + "/32", "dev", "lo"});
        ASSERT_TRUE(m_rig.start(m_client->name(), m_server->name(), "gw0", "10.10.10.2/24", {"default"}));
    }

    void applyDivert(const std::string& document)
    {
        bool applied = false;
        m_rig.runSync([&] { applied = m_rig.manager().setDivertFilter(document); });
        EXPECT_TRUE(applied);
    }

    // The hosts override's address behind `localIp`, once its resolver thread has found it.
    std::string overrideTarget(const std::string& localIp)
    {
        std::string tunnel;
        eventually([&] {
            m_rig.runSync([&] { tunnel = m_rig.manager().packetFilter().lookUpTunnelIpByLocalIp(localIp); });
            return !tunnel.empty();
        });
        return tunnel;
    }

    std::unique_ptr<NetNamespace> m_client;
    std::unique_ptr<NetNamespace> m_server;
    TempDir m_dir;
    GatewayRig m_rig;
};

// Echoes every connection on 127.0.0.1:8081 back to its client.
constexpr char kEchoServer[] = "import socket\n"
                               "s=socket.socket()\n"
                               "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                               "s.bind(('127.0.0.1',8081))\n"
                               "s.listen()\n"
                               "while True:\n"
                               "  c,_=s.accept()\n"
                               "  while True:\n"
                               "    d=c.recv(65536)\n"
                               "    if not d: break\n"
                               "    c.sendall(d)\n"
                               "  c.close()\n";

// Answers a GET on 127.0.0.1:8082 with its request target and the Host it read.
constexpr char kWebServer[] = "import http.server\n"
                              "class H(http.server.BaseHTTPRequestHandler):\n"
                              "  def do_GET(self):\n"
                              "    body=(self.path+'\\n'+self.headers.get('Host','')).encode()\n"
                              "    self.send_response(200)\n"
                              "    self.send_header('Content-Length',str(len(body)))\n"
                              "    self.end_headers()\n"
                              "    self.wfile.write(body)\n"
                              "http.server.HTTPServer(('127.0.0.1',8082),H).serve_forever()\n";

struct RewriteCase {
    const char* name;
    const char* document;
};

class DnsRewrite : public GatewayOverrides, public ::testing::WithParamInterface<RewriteCase> {};

// The answer for a rewritten name carries the document's address instead of the resolver's; other
// names keep the resolver's answer.
TEST_P(DnsRewrite, DigGetsTheOverride)
{
    BackgroundProcess dns({"ip", "netns", "exec", m_server->name(), "dnsmasq", "-k", "--no-resolv", "--no-hosts",
                           "--bind-interfaces", std::string("--listen-address=") + kDns,
                           "--address=/moved.example.test/192.0.2.7", "--address=/kept.example.test/192.0.2.8",
                           "--pid-file=" + m_dir.file("dns.pid")});
    applyDivert(GetParam().document);
    auto dig = [&](const std::string& name) {
        CommandResult result;
        eventually([&] {
            result = m_client->exec({"dig", "+short", "+tries=1", "+time=2", std::string("@") + kDns, name});
            return result.status == 0 && !result.output.empty();
        });
        return result.output;
    };
    EXPECT_EQ(dig("moved.example.test"), "192.0.2.99\n");
    EXPECT_EQ(dig("kept.example.test"), "192.0.2.8\n");
}

INSTANTIATE_TEST_SUITE_P(
    Gateway, DnsRewrite,
    ::testing::Values(
        RewriteCase{"rootList", R"({"dnsResponseReplace":[{"domain":"moved.example.test","ip":"192.0.2.99"}]})"},
        RewriteCase{"divertDnsHosts",
                    R"({"divert":{"dns":{"hosts":[{"domain":"moved.example.test","ip":"192.0.2.99"}]}}})"}),
    [](const auto& info) { return std::string(info.param.name); });

class HostsOverride : public GatewayOverrides, public ::testing::WithParamInterface<RewriteCase> {};

// The game reaches the override's name at 10.99.0.1 (its hosts file says so); the override resolves
// the name through the system resolver and the gateway carries the connection there, straight out
// ("local") even where the document's dispatcher would send it through the relay, rewriting each
// request's Host to the name (a numeric one, 127.0.0.1, so that the machine's own hosts file,
// which a minimal machine may lack, decides nothing) and keeping the asked host in the query. A request
// split across segments and two pipelined in one segment each arrive rewritten once.
TEST_P(HostsOverride, RewritesEveryRequestOnceAndGoesLocal)
{
    const auto server = serveInNamespace(*m_server, kEchoServer, 8081);
    ASSERT_NE(server, nullptr) << "the echo server never listened";
    applyDivert(GetParam().document);
    ASSERT_EQ(overrideTarget("10.99.0.1"), "127.0.0.1") << "the override was never resolved";

    const std::string client = "import socket,time\n"
                               "s=socket.create_connection(('10.99.0.1',8081))\n"
                               "s.setsockopt(socket.IPPROTO_TCP,socket.TCP_NODELAY,1)\n"
                               "s.sendall(b'GET /a HTTP/1.1\\r\\nHo'); time.sleep(0.3)\n"
                               "s.sendall(b'st: alpha.test\\r\\n\\r\\n'); time.sleep(0.3)\n"
                               "s.sendall(b'GET /b HTTP/1.1\\r\\nHost: alpha.test\\r\\n\\r\\n'\n"
                               "          b'GET /c HTTP/1.1\\r\\nHost: alpha.test\\r\\n\\r\\n')\n"
                               "s.shutdown(socket.SHUT_WR)\n"
                               "out=b''\n"
                               "while True:\n"
                               "  d=s.recv(65536)\n"
                               "  if not d: break\n"
                               "  out+=d\n"
                               "open('" +
                               m_dir.file("echoed") + "','wb').write(out)\n";
    const CommandResult result = m_client->exec({"python3", "-c", client}, std::chrono::seconds(30));
    ASSERT_EQ(result.status, 0) << result.output;
    std::ifstream file(m_dir.file("echoed"), std::ios::binary);
    std::stringstream echoed;
    echoed << file.rdbuf();
    EXPECT_EQ(echoed.str(), "GET /a?host=alpha.test HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                            "GET /b?host=alpha.test HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                            "GET /c?host=alpha.test HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::vector<std::string> flows = m_rig.hub().flows();
    EXPECT_NE(std::find(flows.begin(), flows.end(), "127.0.0.1:8081/6/local"), flows.end())
        << "the flow did not go straight out to the name's address: " << ::testing::PrintToString(flows);
}

INSTANTIATE_TEST_SUITE_P(
    Gateway, HostsOverride,
    ::testing::Values(
        RewriteCase{"alone", R"({"dnsCache":[{"domainName":"127.0.0.1","localIp":["10.99.0.1"]}]})"},
        RewriteCase{"besideADispatcher",
                    R"({"dnsCache":[{"domainName":"127.0.0.1","localIp":["10.99.0.1"]}],)"
                    R"("divert":{"defaultRoutingHandler":"tunnel","defaultDnsHandler":"local",)"
                    R"("defaultDomainHandler":"tunnel","dispatcher":{"outbounds":[{"tag":"proxy","handler":"tunnel"}],)"
                    R"("routing":{"rules":[{"outboundTag":"proxy","dport":"8081"}]}}}})"}),
    [](const auto& info) { return std::string(info.param.name); });

// curl asks 10.99.0.1 for alpha:8080 (a Host with its port); the override sends the connection to
// a Python HTTP server, which answers with the request target and the Host it read: the Host is
// the override's name, and the asked host is in the query as curl wrote it.
TEST_F(GatewayOverrides, TheAskedHostReachesARealServerAsTheClientWroteIt)
{
    const auto server = serveInNamespace(*m_server, kWebServer, 8082);
    ASSERT_NE(server, nullptr) << "the web server never listened";
    applyDivert(R"({"dnsCache":[{"domainName":"127.0.0.1","localIp":["10.99.0.1"]}]})");
    ASSERT_EQ(overrideTarget("10.99.0.1"), "127.0.0.1") << "the override was never resolved";

    const CommandResult result =
        m_client->exec({"curl", "-s", "--max-time", "20", "-H", "Host: alpha:8080", "http://10.99.0.1:8082/p?q=1"},
                       std::chrono::seconds(30));
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "/p?q=1&host=alpha:8080\n127.0.0.1");
}

// Takes the one connection with data on 127.0.0.1:8084 (the readiness probe's empty one is
// skipped), reads nothing of it until a connection on 127.0.0.1:8085 says so, then reads it to
// its end and writes the request's head, the body's length and its SHA-256 to the result file.
std::string stallingServer(const std::string& result)
{
    return "import socket,hashlib\n"
           "def listener(port,rcvbuf=0):\n"
           "  s=socket.socket()\n"
           "  s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
           "  if rcvbuf: s.setsockopt(socket.SOL_SOCKET,socket.SO_RCVBUF,rcvbuf)\n"
           "  s.bind(('127.0.0.1',port)); s.listen(); return s\n"
           "go=listener(8085)\n"
           "data=listener(8084,32768)\n"
           "while True:\n"
           "  c,_=data.accept()\n"
           "  if c.recv(1,socket.MSG_PEEK): break\n"
           "  c.close()\n"
           "go.accept()[0].close()\n"
           "got=bytearray()\n"
           "while True:\n"
           "  d=c.recv(1<<20)\n"
           "  if not d: break\n"
           "  got+=d\n"
           "head,_,body=bytes(got).partition(b'\\r\\n\\r\\n')\n"
           "c.close()\n"
           "open('" +
           result + "','w').write(head.decode()+'\\n'+str(len(body))+' '+hashlib.sha256(body).hexdigest())\n";
}

// Posts `size` bytes to the override's address in one request, ends its side and waits for the
// server's end; writes the body's length and SHA-256 to the file first.
std::string uploadingClient(size_t size, const std::string& expected)
{
    return "import socket,hashlib\n"
           "n=" +
           std::to_string(size) +
           "\n"
           "body=(bytes(range(251))*(n//251+1))[:n]\n"
           "open('" +
           expected +
           "','w').write(str(n)+' '+hashlib.sha256(body).hexdigest())\n"
           "s=socket.create_connection(('10.99.0.1',8084))\n"
           "s.sendall(b'POST /up HTTP/1.1\\r\\nHost: alpha.test\\r\\nContent-Length: %d\\r\\n\\r\\n'%n+body)\n"
           "s.shutdown(socket.SHUT_WR)\n"
           "s.recv(1)\n";
}

// What the engine holds of one connection's upload: the bytes its stack side keeps for the output
// and those the direct output has taken and not yet written; and the window the stack announces.
struct Held {
    bool found = false;
    size_t bytes = 0;
    size_t window = 0;
};

TEST_F(GatewayOverrides, AnUploadToARewrittenHostWhoseServerDoesNotReadIsHeldToTheWindow)
{
    const auto server = serveInNamespace(*m_server, stallingServer(m_dir.file("result")), 8084);
    ASSERT_NE(server, nullptr) << "the server never listened";
    // The real direct output, as a "local" flow gets in the engine.
    m_rig.runSync([&] {
        boost::asio::io_context& io = m_rig.hub().io();
        m_rig.hub().makeOutput = [&io](EndPointAdapter& remote) -> std::shared_ptr<kvproxy::OutputTransportBase> {
            auto output = std::make_shared<kvproxy::LocalTcp>();
            output->init(io, remote, {});
            return output;
        };
    });
    applyDivert(R"({"dnsCache":[{"domainName":"127.0.0.1","localIp":["10.99.0.1"]}]})");
    ASSERT_EQ(overrideTarget("10.99.0.1"), "127.0.0.1") << "the override was never resolved";

    // Far more than the engine should ever hold, and more than the kernel's buffers on both sides.
    const size_t size = 24u * 1024 * 1024;
    BackgroundProcess client(
        {"ip", "netns", "exec", m_client->name(), "python3", "-c", uploadingClient(size, m_dir.file("expected"))});
    auto held = [&] {
        Held figures;
        m_rig.runSync([&] {
            for (const auto& session : m_rig.manager().sessions()) {
                auto input = std::dynamic_pointer_cast<kvproxy::LwipTcp>(session->input());
                auto output = std::dynamic_pointer_cast<kvproxy::LocalTcp>(session->output());
                if (!input || !output || session->getOutputEndPoint().port() != 8084) {
                    continue;
                }
                figures.found = true;
                figures.bytes = input->cachedBytes() + output->queuedBytes();
                figures.window = input->pcb() != nullptr ? input->pcb()->rcv_wnd : 0;
            }
        });
        return figures;
    };
    // Bytes taken from the client and not yet handed on stay within the window the connection
    // announced; a rewritten connection that gave its window back on arrival takes on.
    const size_t bound = TCP_WND + 16 * 1024;
    Held figures;
    ASSERT_TRUE(eventually([&] {
        figures = held();
        return figures.found && (figures.window < TCP_MSS || figures.bytes > bound);
    })) << "the connection's window never closed: "
        << figures.bytes << " bytes held, window " << figures.window;
    EXPECT_LE(figures.bytes, bound) << "window " << figures.window;
    figures = held();
    EXPECT_LE(figures.bytes, bound) << "window " << figures.window;

    // The server reads: every byte arrives, in order.
    ASSERT_EQ(
        m_server->exec({"python3", "-c", "import socket;socket.create_connection(('127.0.0.1',8085)).close()"}).status,
        0);
    ASSERT_TRUE(eventually([&] { return !readText(m_dir.file("result")).empty(); }))
        << "the server never got the end of the upload";
    const std::string result = readText(m_dir.file("result"));
    EXPECT_NE(result.find("Content-Length: " + std::to_string(size)), std::string::npos) << result;
    EXPECT_EQ(result.substr(result.rfind('\n') + 1), readText(m_dir.file("expected")));
    // What the connection held is given back with it.
    ASSERT_TRUE(eventually([&] {
        figures = held();
        return !figures.found || figures.bytes == 0;
    })) << figures.bytes
        << " bytes still held";
}

} // namespace
} // namespace kvtest
