// The engine's UDP listeners (the hand-over endpoint and the redirect DNS listener) behind their
// sender gates, each in a network namespace of the test's own, where the gate makes its
// packet-filter table: whatever a local user does with its sockets, only root's, the helper's
// group's and the recorded users' datagrams reach a listener, and the table lives exactly as long
// as its listener. The listener runs on a thread inside the namespace, its loop pumped between
// steps; the stand-in hub echoes what reaches a flow's output.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include <boost/asio/io_context.hpp>

#include "client/LocalPeerTrust.h"
#include "common/ClientConfigure.h"
#include "helper/lwip/GatewayStandIns.h"
#include "redirect/RedirectManager.h"
#include "rpc/RpcManager.h"
#include "support/DropPrivileges.h"
#include "support/LogCapture.h"
#include "support/NetNamespace.h"
#include "support/TrustedPeerCases.h"

namespace kvtest {
namespace {

using namespace std::chrono_literals;

enum class Kind { Rpc, Redirect };

constexpr uint16_t kListenerPort = 9107;
// Everything through the stand-in relay, which echoes.
const char* const kDivert = R"({"divert":{"apiVersion":"1","dns":{"defaultOutTag":"tunnel","servers":[],"routing":)"
                            R"({"defaultOutTag":"tunnel","rules":[]}}}})";

std::string tableName(Kind kind)
{
    return std::string(kvproxy::kSenderFilterPrefix) + (kind == Kind::Rpc ? "rpc_" : "redirect_") +
           std::to_string(kListenerPort);
}

// One UDP listener of the engine with the engine's own checks, on the calling thread.
class Listener {
public:
    explicit Listener(Kind kind) : m_kind(kind)
    {
        auto* configure = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
        configure->m_gameId = 1;
        configure->defaultConfig().m_rpcListenAddress = "127.0.0.1";
        configure->defaultConfig().m_rpcListenPort = kListenerPort;
        configure->defaultConfig().m_redirectAddress = "127.0.0.1";
        configure->defaultConfig().m_redirectPort = kListenerPort;
        m_hub = std::make_shared<StandInHub>(*m_io);
        m_hub->makeOutput = [this](EndPointAdapter& remote) -> std::shared_ptr<kvproxy::OutputTransportBase> {
            return std::make_shared<EchoUdpOutput>(*m_io, remote);
        };
    }
    ~Listener()
    {
        close();
        kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance();
        kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_gameId = 0;
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Opens the listener with `guard`; its UDP port, 0 when it did not open.
    uint16_t open(kvproxy::DatagramGuard guard = kvproxy::guardLocalSenders)
    {
        if (m_kind == Kind::Rpc) {
            m_rpc = std::make_shared<kvproxy::RpcManager>(m_io, 1);
            m_rpc->setPeerCheck(kvproxy::localPeerTrusted);
            m_rpc->setDatagramGuard(std::move(guard));
            m_rpc->setIntermediary(m_hub);
            m_rpc->initial();
            EXPECT_TRUE(m_rpc->setDivertFilter(kDivert));
            return m_rpc->udpPort();
        }
        m_redirect = std::make_shared<kvproxy::RedirectManager>(
            m_io, [](const auto&, const auto&) { return std::string("tunnel"); },
            [](const uint8_t*, uint32_t) { return std::string("tunnel"); });
        m_redirect->setPeerCheck(kvproxy::localPeerTrusted);
        m_redirect->setDatagramGuard(std::move(guard));
        m_redirect->initial();
        m_redirect->setIntermediary(m_hub);
        return m_redirect->udpPort();
    }
    void close()
    {
        if (m_rpc) {
            m_rpc->deinitial();
            m_rpc.reset();
        }
        if (m_redirect) {
            m_redirect->deinitial();
            m_redirect.reset();
        }
        pump(10ms);
    }
    // The once-a-second tick.
    void tick()
    {
        if (m_rpc) {
            m_rpc->tick();
        }
        if (m_redirect) {
            m_redirect->releaseSession();
        }
    }

    void pump(std::chrono::milliseconds time)
    {
        m_io->restart();
        m_io->run_for(time);
    }

    // What a client sends for `payload`: the hand-over's flow header first (a UDP flow to
    // 198.51.100.7 port 9, game 1), the redirect listener's query as it is.
    std::string datagram(const std::string& payload) const
    {
        if (m_kind == Kind::Redirect) {
            return payload;
        }
        std::string bytes = {0, 1, 0, 0, 0, 0, 9, static_cast<char>(198), 51, 100, 7, 1, 0, 0, 0, 1};
        return bytes + payload;
    }

    // The payload of the next answer `fd` receives, "" when none came within five seconds.
    std::string answer(int fd)
    {
        for (int round = 0; round < 500; ++round) {
            pump(10ms);
            char bytes[2048];
            const ssize_t n = ::recv(fd, bytes, sizeof(bytes), MSG_DONTWAIT);
            const size_t header = m_kind == Kind::Rpc ? 16 : 0;
            if (n >= static_cast<ssize_t>(header)) {
                return std::string(bytes + header, static_cast<size_t>(n) - header);
            }
        }
        return std::string();
    }

    // Flows made, and flows live.
    size_t flowsMade() const { return m_hub->flows().size(); }
    size_t flowsLive() const { return m_rpc ? m_rpc->datagramFlowCount() : m_redirect->udpFlowCount(); }

private:
    Kind m_kind;
    std::shared_ptr<boost::asio::io_context> m_io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<StandInHub> m_hub;
    std::shared_ptr<kvproxy::RpcManager> m_rpc;
    std::shared_ptr<kvproxy::RedirectManager> m_redirect;
};

// A socket of the test's own (root) sending to the listener: its answer shows that everything
// sent before it was read.
class RootProbe {
public:
    RootProbe() : m_fd(::socket(AF_INET, SOCK_DGRAM, 0)) {}
    ~RootProbe() { ::close(m_fd); }
    RootProbe(const RootProbe&) = delete;
    RootProbe& operator=(const RootProbe&) = delete;
    std::string roundTrip(Listener& listener, uint16_t port)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string bytes = listener.datagram("probe");
        ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        return listener.answer(m_fd);
    }

private:
    int m_fd;
};

std::string kindName(Kind kind)
{
    return kind == Kind::Rpc ? "rpc" : "redirect";
}

class DatagramSenders : public ::testing::TestWithParam<std::tuple<Kind, TrustedPeerCase>> {};

// A datagram is judged by the socket that sends it, as it leaves that socket: a stranger's never
// reaches the listener, opens no flow and enters none, whatever it does with its socket; a
// member's is served whoever holds its port beside it.
TEST_P(DatagramSenders, OnlyTrustedUsersSocketsReachTheListener)
{
    KV_REQUIRE_NETNS();
    const Kind kind = std::get<0>(GetParam());
    const TrustedPeerCase& peer = std::get<1>(GetParam());
    if (peer.socket == TrustedPeerCase::Socket::OwnUserNamespace && !userNamespaceAllowed(peer.uid, peer.gid)) {
        GTEST_SKIP() << "this system makes no user namespace for an unprivileged user (a chroot, or a container "
                        "that filters unshare): no stranger can send from one here";
    }
    NetNamespace ns("senders");
    ASSERT_TRUE(ns.valid());
    ns.runInside([&] {
        LogCapture log;
        kvproxy::installTrustedPeers(kTrustedPeerGroup, {});
        Listener listener(kind);
        const uint16_t port = listener.open();
        ASSERT_EQ(port, kListenerPort) << log.text();
        TrustedPeerDatagrams client(peer);
        ASSERT_TRUE(client.ready());
        RootProbe probe;

        if (peer.racingSends > 0) {
            // The member's flow is live.
            const int member = client.sharer();
            ASSERT_TRUE(sendFromLoopback(member, port, listener.datagram("member")));
            ASSERT_EQ(listener.answer(member), "member") << log.text();
            const int sent = client.race(port, listener.datagram("stranger"));
            ASSERT_EQ(probe.roundTrip(listener, port), "probe");
            char bytes[2048];
            EXPECT_EQ(::recv(member, bytes, sizeof(bytes), MSG_DONTWAIT), -1)
                << "a stranger's datagram was carried in the member's flow (" << sent << " of " << peer.racingSends
                << " left their socket)";
            EXPECT_EQ(listener.flowsMade(), 2u); // the member's and the probe's
            ASSERT_TRUE(sendFromLoopback(member, port, listener.datagram("again")));
            EXPECT_EQ(listener.answer(member), "again") << log.text();
            EXPECT_EQ(listener.flowsMade(), 2u);
            return;
        }

        const bool sent = client.send(port, listener.datagram("hello"));
        if (peer.trusted) {
            EXPECT_TRUE(sent);
            EXPECT_EQ(listener.answer(client.fd()), "hello") << log.text();
            EXPECT_EQ(listener.flowsMade(), 1u);
            return;
        }
        ASSERT_EQ(probe.roundTrip(listener, port), "probe");
        char bytes[2048];
        EXPECT_EQ(::recv(client.fd(), bytes, sizeof(bytes), MSG_DONTWAIT), -1) << "the stranger was answered";
        EXPECT_EQ(listener.flowsMade(), 1u) << "a stranger's datagram opened a flow";
        EXPECT_EQ(listener.flowsLive(), 1u);
    });
}

INSTANTIATE_TEST_SUITE_P(Listeners, DatagramSenders,
                         ::testing::Combine(::testing::Values(Kind::Rpc, Kind::Redirect),
                                            ::testing::ValuesIn(datagramPeerCases())),
                         [](const auto& info) {
                             return kindName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

class SenderTable : public ::testing::TestWithParam<Kind> {};

// The sender filter's table is made as its listener opens, replacing one that a killed helper
// left, and goes as the listener closes.
TEST_P(SenderTable, LivesExactlyAsLongAsItsListener)
{
    KV_REQUIRE_NETNS();
    const Kind kind = GetParam();
    NetNamespace ns("sendertable");
    ASSERT_TRUE(ns.valid());
    const std::string table = tableName(kind);
    // A helper killed with its listener open left its table, with a chain of its own for this test.
    ns.execOrFail({"nft", "add table inet " + table + "; add chain inet " + table + " leftover"});
    ns.runInside([&] {
        LogCapture log;
        kvproxy::installTrustedPeers(kTrustedPeerGroup, {});
        Listener listener(kind);
        ASSERT_EQ(listener.open(), kListenerPort) << log.text();
        const CommandResult listed = ns.exec({"nft", "list", "table", "inet", table});
        EXPECT_EQ(listed.status, 0) << listed.output;
        EXPECT_EQ(listed.output.find("leftover"), std::string::npos) << listed.output;
        EXPECT_NE(listed.output.find("udp dport " + std::to_string(kListenerPort)), std::string::npos) << listed.output;
        EXPECT_TRUE(log.contains(kindName(kind) + " udp senders limited to")) << log.text();
        listener.close();
        EXPECT_NE(ns.exec({"nft", "list", "table", "inet", table}).status, 0) << "the table outlived its listener";
    });
    EXPECT_EQ(ns.execOrFail({"nft", "list", "tables"}), "");
}

// A gate that cannot be made keeps the listener shut (never open to every user), and the log says
// why; the hand-over's TCP listener does not stay open alone either.
TEST_P(SenderTable, AListenerWhoseGateCannotBeMadeDoesNotOpen)
{
    KV_REQUIRE_NETNS();
    const Kind kind = GetParam();
    NetNamespace ns("nogate");
    ASSERT_TRUE(ns.valid());
    ns.runInside([&] {
        for (const bool withGuard : {true, false}) {
            LogCapture log;
            Listener listener(kind);
            kvproxy::DatagramGuard refusing = [](const std::string&, const boost::asio::ip::udp::endpoint&,
                                                 std::string& error) -> std::unique_ptr<kvproxy::DatagramSenderGate> {
                error = "Operation not permitted";
                return nullptr;
            };
            EXPECT_EQ(listener.open(withGuard ? refusing : kvproxy::DatagramGuard()), 0);
            const std::string why = kindName(kind) + " udp listener not opened: its senders cannot be filtered: " +
                                    (withGuard ? "Operation not permitted" : "no sender filter");
            EXPECT_TRUE(log.contains(why)) << log.text();
            // Nothing listens on the port, TCP or UDP.
            for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
                const int fd = ::socket(AF_INET, type, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_port = htons(kListenerPort);
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)),
                          kind == Kind::Rpc || type == SOCK_DGRAM ? 0 : -1)
                    << (type == SOCK_DGRAM ? "udp" : "tcp");
                ::close(fd);
            }
        }
    });
}

// The trusted users are followed while the listener lives: a user recorded after it opened may send
// from the next tick on.
TEST_P(SenderTable, FollowsTheTrustedUsers)
{
    KV_REQUIRE_NETNS();
    const Kind kind = GetParam();
    NetNamespace ns("senderusers");
    ASSERT_TRUE(ns.valid());
    ns.runInside([&] {
        LogCapture log;
        kvproxy::installTrustedPeers("", {});
        Listener listener(kind);
        ASSERT_EQ(listener.open(), kListenerPort) << log.text();
        const TrustedPeerCase nobody{"recorded", 65534, 65534, true};
        TrustedPeerDatagrams refused(nobody);
        EXPECT_FALSE(refused.send(kListenerPort, listener.datagram("early")));
        kvproxy::installTrustedPeers("", {65534});
        listener.tick();
        TrustedPeerDatagrams served(nobody);
        EXPECT_TRUE(served.send(kListenerPort, listener.datagram("late")));
        EXPECT_EQ(listener.answer(served.fd()), "late") << log.text();
        kvproxy::installTrustedPeers("", {});
    });
}

INSTANTIATE_TEST_SUITE_P(Listeners, SenderTable, ::testing::Values(Kind::Rpc, Kind::Redirect),
                         [](const auto& info) { return kindName(info.param); });

} // namespace
} // namespace kvtest
