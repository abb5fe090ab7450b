// The engine's UDP listeners (the hand-over endpoint and the redirect DNS listener) behind their
// sender gates, each in a network namespace of the test's own, where the gate makes its
// packet-filter table: whatever a local user does with its sockets, only root's, the helper's
// group's and the recorded users' datagrams reach a listener, and the table lives exactly as long
// as its listener. The listener runs on a thread inside the namespace, its loop pumped between
// steps; the stand-in hub echoes what reaches a flow's output.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "client/LocalPeerTrust.h"
#include "common/ClientConfigure.h"
#include "helper/lwip/GatewayStandIns.h"
#include "platform/netfilter/UdpSenderFilter.h"
#include "redirect/RedirectManager.h"
#include "rpc/RpcManager.h"
#include "support/DropPrivileges.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"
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
    // The hand-over listener on `address` (the redirect listener's datagrams are on 127.0.0.1).
    explicit Listener(Kind kind, const char* address = "127.0.0.1") : m_kind(kind)
    {
        auto* configure = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
        configure->m_gameId = 1;
        configure->defaultConfig().m_rpcListenAddress = address;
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

    // The payload of the next answer `fd` receives, "" when none came within `rounds` turns of
    // the loop (five seconds).
    std::string answer(int fd, int rounds = 500)
    {
        for (int round = 0; round < rounds; ++round) {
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
    int fd() const { return m_fd; }
    // Moves the socket to the free number `fd` (it may have that number already).
    void moveTo(int fd)
    {
        if (m_fd != fd) {
            ASSERT_EQ(::dup2(m_fd, fd), fd);
            ::close(m_fd);
            m_fd = fd;
        }
    }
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

// The race row: while a member's flow is live, a stranger's datagrams from the member's address and
// port (each from a new socket, closed at once) are never carried in that flow nor open one.
void expectRaceRefused(Listener& listener, TrustedPeerDatagrams& client, const TrustedPeerCase& peer,
                       const LogCapture& log)
{
    RootProbe probe;
    const int member = client.sharer();
    ASSERT_TRUE(sendFromLoopback(member, kListenerPort, listener.datagram("member")));
    ASSERT_EQ(listener.answer(member), "member") << log.text();
    const int sent = client.race(kListenerPort, listener.datagram("stranger"));
    ASSERT_EQ(probe.roundTrip(listener, kListenerPort), "probe");
    char bytes[2048];
    EXPECT_EQ(::recv(member, bytes, sizeof(bytes), MSG_DONTWAIT), -1)
        << "a stranger's datagram was carried in the member's flow (" << sent << " of " << peer.racingSends
        << " left their socket)";
    EXPECT_EQ(listener.flowsMade(), 2u); // the member's and the probe's
    ASSERT_TRUE(sendFromLoopback(member, kListenerPort, listener.datagram("again")));
    EXPECT_EQ(listener.answer(member), "again") << log.text();
    EXPECT_EQ(listener.flowsMade(), 2u);
}

// The process's netfilter netlink sockets (those that own packet-filter tables), by number.
std::vector<int> netfilterSockets()
{
    std::vector<int> found;
    for (int fd = 0; fd < 1024; ++fd) {
        int domain = 0;
        int protocol = 0;
        socklen_t length = sizeof(domain);
        if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_NETLINK) {
            continue;
        }
        length = sizeof(protocol);
        if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0 || protocol != NETLINK_NETFILTER) {
            continue;
        }
        found.push_back(fd);
    }
    return found;
}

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
            expectRaceRefused(listener, client, peer, log);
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
        // The socket that owns the table goes with the process: no program it starts holds it.
        const std::vector<int> sockets = netfilterSockets();
        EXPECT_GE(sockets.size(), 1u);
        for (const int fd : sockets) {
            EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "a program the process starts would inherit " << fd;
        }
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

// The table belongs to its listener: a flush of the whole ruleset, and a firewall service loading
// a configuration that begins with one, pass it by, no other process may remove it, and the race
// is refused after them as before.
TEST_P(SenderTable, OutlivesAFlushOfTheRuleset)
{
    KV_REQUIRE_NETNS();
    const Kind kind = GetParam();
    NetNamespace ns("senderflush");
    ASSERT_TRUE(ns.valid());
    TempDir dir;
    const std::string firewall = dir.file("firewall.conf");
    writeText(firewall, "flush ruleset\n"
                        "table inet filter {\n"
                        "  chain input { type filter hook input priority 0; policy accept; }\n"
                        "  chain output { type filter hook output priority 0; policy accept; }\n"
                        "}\n");
    const std::string table = tableName(kind);
    ns.runInside([&] {
        LogCapture log;
        kvproxy::installTrustedPeers(kTrustedPeerGroup, {});
        Listener listener(kind);
        ASSERT_EQ(listener.open(), kListenerPort) << log.text();
        ns.execOrFail({"nft", "flush ruleset"});
        ns.execOrFail({"nft", "-f", firewall});
        EXPECT_NE(ns.exec({"nft", "delete", "table", "inet", table}).status, 0) << "another process removed it";
        const CommandResult listed = ns.exec({"nft", "list", "table", "inet", table});
        ASSERT_EQ(listed.status, 0) << "the flush removed the table";
        listener.tick();
        EXPECT_FALSE(log.contains("takes no datagram")) << log.text();

        const TrustedPeerCase race = datagramPeerCases().back();
        ASSERT_GT(race.racingSends, 0);
        TrustedPeerDatagrams client(race);
        ASSERT_TRUE(client.ready());
        expectRaceRefused(listener, client, race, log);
    });
}

// A table that cannot be made (its name held by a table another socket owns) keeps the listener
// shut, and the log says why; once the name is free the listener opens.
TEST_P(SenderTable, AListenerWhoseTableCannotBeMadeDoesNotOpen)
{
    KV_REQUIRE_NETNS();
    const Kind kind = GetParam();
    NetNamespace ns("senderheld");
    ASSERT_TRUE(ns.valid());
    ns.runInside([&] {
        LogCapture log;
        kvproxy::installTrustedPeers(kTrustedPeerGroup, {});
        const boost::asio::ip::udp::endpoint local(boost::asio::ip::make_address("127.0.0.1"), kListenerPort);
        std::string error;
        auto held = platform::UdpSenderFilter::open(tableName(kind), local, {}, error);
        ASSERT_TRUE(held) << error;
        {
            Listener listener(kind);
            EXPECT_EQ(listener.open(), 0);
            EXPECT_TRUE(log.contains(kindName(kind) + " udp listener not opened: its senders cannot be filtered: "))
                << log.text();
            EXPECT_TRUE(log.contains("Operation not permitted")) << log.text();
        }
        held.reset();
        Listener listener(kind);
        EXPECT_EQ(listener.open(), kListenerPort) << log.text();
    });
}

// Runs `steps` in a network namespace of its own (`name`), with the helper's group trusted and the
// listener of `kind` open on kListenerPort behind its own sender filter.
void withOpenListener(Kind kind, const char* name, const std::function<void(Listener&, LogCapture&)>& steps)
{
    NetNamespace ns(name);
    ASSERT_TRUE(ns.valid());
    ns.runInside([&] {
        LogCapture log;
        kvproxy::installTrustedPeers(kTrustedPeerGroup, {});
        Listener listener(kind);
        ASSERT_EQ(listener.open(), kListenerPort) << log.text();
        steps(listener, log);
    });
}

// The listener's gate as a switch the test turns: standing, or gone for a while.
struct SwitchedGate : kvproxy::DatagramSenderGate {
    explicit SwitchedGate(std::shared_ptr<bool> standing) : m_standing(std::move(standing)) {}
    bool refresh(std::string& why) override
    {
        why = "gone for the test";
        return *m_standing;
    }
    bool stands(std::string& why) override { return refresh(why); }
    std::shared_ptr<bool> m_standing;
};

// While its filter is found gone the listener takes no datagram, neither into a live flow nor into
// a new one, and says so once; what arrived meanwhile is not taken when the filter is back.
TEST_P(SenderTable, TakesNoDatagramWhileItsFilterIsGone)
{
    KV_REQUIRE_NETNS();
    const Kind kind = GetParam();
    NetNamespace ns("sendergone");
    ASSERT_TRUE(ns.valid());
    ns.runInside([&] {
        LogCapture log;
        auto standing = std::make_shared<bool>(true);
        Listener listener(kind);
        ASSERT_EQ(listener.open([standing](const std::string&, const boost::asio::ip::udp::endpoint&, std::string&) {
            return std::make_unique<SwitchedGate>(standing);
        }),
                  kListenerPort);
        RootProbe probe;
        ASSERT_EQ(probe.roundTrip(listener, kListenerPort), "probe");
        RootProbe newcomer;

        *standing = false;
        for (int tick = 0; tick < 3; ++tick) {
            listener.tick();
        }
        EXPECT_EQ(log.count(kindName(kind) +
                            " udp listener takes no datagram until its sender filter is back: gone for the test"),
                  1u)
            << log.text();
        ASSERT_TRUE(sendFromLoopback(probe.fd(), kListenerPort, listener.datagram("into its flow")));
        ASSERT_TRUE(sendFromLoopback(newcomer.fd(), kListenerPort, listener.datagram("into a new flow")));
        listener.pump(200ms); // read, and dropped
        // Queued while the loop does not run.
        ASSERT_TRUE(sendFromLoopback(probe.fd(), kListenerPort, listener.datagram("waiting")));

        *standing = true;
        listener.tick();
        EXPECT_TRUE(log.contains(kindName(kind) + " udp listener takes datagrams again")) << log.text();
        EXPECT_EQ(probe.roundTrip(listener, kListenerPort), "probe")
            << "a datagram was taken while the filter was gone";
        EXPECT_EQ(listener.flowsMade(), 1u) << "a datagram opened a flow while the filter was gone";
        char bytes[2048];
        EXPECT_EQ(::recv(newcomer.fd(), bytes, sizeof(bytes), MSG_DONTWAIT), -1);
    });
}

// The table goes with the socket that owns it. Closed under the filter, that socket takes the
// table along: from the next tick the listener takes no datagram, not even a stranger's that
// nothing stops now, until the gate has made the table again over a socket of its own; the file
// that took the closed socket's number meanwhile stays open.
TEST_P(SenderTable, IsMadeAgainWhenItsSocketIsClosed)
{
    KV_REQUIRE_NETNS();
    const Kind kind = GetParam();
    NetNamespace ns("sendersocket");
    ASSERT_TRUE(ns.valid());
    const std::string table = tableName(kind);
    ns.runInside([&] {
        LogCapture log;
        kvproxy::installTrustedPeers(kTrustedPeerGroup, {});
        Listener listener(kind);
        ASSERT_EQ(listener.open(), kListenerPort) << log.text();
        const std::vector<int> owners = netfilterSockets();
        ASSERT_EQ(owners.size(), 1u);
        ::close(owners.front());
        RootProbe probe;
        probe.moveTo(owners.front());
        ASSERT_NE(ns.exec({"nft", "list", "table", "inet", table}).status, 0) << "the table outlived its socket";

        listener.tick();
        EXPECT_TRUE(log.contains(kindName(kind) + " udp listener takes no datagram until its sender filter is back"))
            << log.text();
        const TrustedPeerCase stranger{"stranger", 65534, 65534, false};
        TrustedPeerDatagrams early(stranger);
        ASSERT_TRUE(early.send(kListenerPort, listener.datagram("while gone")));
        listener.pump(200ms);
        char bytes[2048];
        EXPECT_EQ(::recv(early.fd(), bytes, sizeof(bytes), MSG_DONTWAIT), -1)
            << "a stranger was answered while the table was gone";

        listener.tick();
        const CommandResult listed = ns.exec({"nft", "list", "table", "inet", table});
        EXPECT_EQ(listed.status, 0) << "the table was not made again: " << log.text();
        EXPECT_NE(listed.output.find("flags owner"), std::string::npos) << listed.output;
        EXPECT_TRUE(log.contains(kindName(kind) + " udp listener takes datagrams again")) << log.text();
        EXPECT_EQ(probe.roundTrip(listener, kListenerPort), "probe") << log.text();
        EXPECT_EQ(::recv(early.fd(), bytes, sizeof(bytes), MSG_DONTWAIT), -1)
            << "a stranger's datagram from while the table was gone was answered";
        EXPECT_EQ(listener.flowsMade(), 1u) << "the probe's flow alone";
        TrustedPeerDatagrams late(stranger);
        EXPECT_FALSE(late.send(kListenerPort, listener.datagram("after"))) << "the table made again lets strangers in";
    });
}

// The kernel drops the table the moment its socket closes, a second before the listener's tick
// can find it gone: a stranger who sends then is not taken either (the listener looks at the
// socket when a sender it has no flow for arrives), and the trusted client's flow is carried again
// once a tick has made the table anew.
TEST_P(SenderTable, TakesNoStrangerBetweenTheSocketsCloseAndTheTick)
{
    KV_REQUIRE_NETNS();
    const Kind kind = GetParam();
    withOpenListener(kind, "senderclose", [&](Listener& listener, LogCapture& log) {
        RootProbe probe;
        ASSERT_EQ(probe.roundTrip(listener, kListenerPort), "probe");
        const std::vector<int> owners = netfilterSockets();
        ASSERT_EQ(owners.size(), 1u);
        ::close(owners.front());

        const TrustedPeerCase stranger{"stranger", 65534, 65534, false};
        TrustedPeerDatagrams early(stranger);
        ASSERT_TRUE(early.send(kListenerPort, listener.datagram("before the tick"))) << "the table outlived its socket";
        listener.pump(200ms);
        char bytes[2048];
        EXPECT_EQ(::recv(early.fd(), bytes, sizeof(bytes), MSG_DONTWAIT), -1)
            << "a stranger was answered before the tick found the table gone";
        EXPECT_EQ(listener.flowsMade(), 1u) << "a stranger's datagram opened a flow";
        EXPECT_EQ(log.count(kindName(kind) + " udp listener takes no datagram until its sender filter is back: "
                                             "the packet filter's socket is closed"),
                  1u)
            << log.text();

        listener.tick(); // finds the table gone
        listener.tick(); // makes it again
        EXPECT_TRUE(log.contains(kindName(kind) + " udp listener takes datagrams again")) << log.text();
        EXPECT_EQ(probe.roundTrip(listener, kListenerPort), "probe") << log.text();
        EXPECT_EQ(::recv(early.fd(), bytes, sizeof(bytes), MSG_DONTWAIT), -1);
        TrustedPeerDatagrams late(stranger);
        EXPECT_FALSE(late.send(kListenerPort, listener.datagram("after"))) << "the table made again lets strangers in";
    });
}

// The same moment seen from a member's flow: the member's socket has closed, its flow is idle
// until the tick, and a stranger binds the flow's address and port. Nothing stops the stranger's
// datagram in the kernel any more; the listener does not carry it in the member's flow either
// (it looks at the filter's socket on every datagram, not only on a new sender's), so the
// stranger gets no answer through the member's flow.
TEST_P(SenderTable, TakesNoStrangerOnAFlowsPortBetweenTheSocketsCloseAndTheTick)
{
    KV_REQUIRE_NETNS();
    const Kind kind = GetParam();
    withOpenListener(kind, "senderflow", [&](Listener& listener, LogCapture& log) {
        uint16_t flowPort = 0;
        {
            const TrustedPeerCase member{"groupMember", 1, 1, true};
            TrustedPeerDatagrams client(member);
            ASSERT_TRUE(client.ready());
            ASSERT_TRUE(client.send(kListenerPort, listener.datagram("member")));
            ASSERT_EQ(listener.answer(client.fd()), "member") << log.text();
            flowPort = client.port();
        } // the member's socket closes; its flow stays until the tick
        ASSERT_NE(flowPort, 0);
        ASSERT_EQ(listener.flowsLive(), 1u);
        const std::vector<int> owners = netfilterSockets();
        ASSERT_EQ(owners.size(), 1u);
        ::close(owners.front());

        const int stranger = sharedPortSocket(65534, 65534, "127.0.0.1", flowPort);
        ASSERT_GE(stranger, 0) << "the stranger could not bind the member's port";
        ASSERT_TRUE(sendFromLoopback(stranger, kListenerPort, listener.datagram("stranger")))
            << "the table outlived its socket";
        // Read either way: carried (an echo comes back) or dropped (the gate's line is written).
        const std::string gone = kindName(kind) + " udp listener takes no datagram until its sender filter is back";
        char bytes[2048];
        ssize_t answered = -1;
        for (const auto end = std::chrono::steady_clock::now() + kLoadedWait;
             answered < 0 && !log.contains(gone) && std::chrono::steady_clock::now() < end;) {
            listener.pump(10ms);
            answered = ::recv(stranger, bytes, sizeof(bytes), MSG_DONTWAIT);
        }
        EXPECT_LT(answered, 0) << "a stranger on the member's port was carried in the member's flow";
        EXPECT_EQ(log.count(gone), 1u) << log.text();
        EXPECT_EQ(listener.flowsMade(), 1u);

        listener.tick(); // finds the table gone
        listener.tick(); // makes it again
        EXPECT_TRUE(log.contains(kindName(kind) + " udp listener takes datagrams again")) << log.text();
        EXPECT_FALSE(sendFromLoopback(stranger, kListenerPort, listener.datagram("after")))
            << "the table made again lets strangers in";
        ::close(stranger);
    });
}

// No other user's socket binds the listener's address and port beside it, address reuse or not,
// so none takes the queries sent to it or answers them.
TEST_P(SenderTable, NoOtherUserSharesTheListenersPort)
{
    KV_REQUIRE_NETNS();
    const Kind kind = GetParam();
    withOpenListener(kind, "senderbind", [&](Listener& listener, LogCapture& log) {
        const int stranger = sharedPortSocket(65534, 65534, "127.0.0.1", kListenerPort);
        EXPECT_EQ(stranger, -1) << "a stranger's socket was bound to the listener's address and port";
        const TrustedPeerCase member{"groupMember", 1, 1, true};
        TrustedPeerDatagrams client(member);
        ASSERT_TRUE(client.ready());
        ASSERT_TRUE(client.send(kListenerPort, listener.datagram("query")));
        if (stranger >= 0) {
            // What a stranger holding the port would do: answer in the listener's place.
            char bytes[2048];
            sockaddr_in from{};
            socklen_t length = sizeof(from);
            if (::recvfrom(stranger, bytes, sizeof(bytes), 0, reinterpret_cast<sockaddr*>(&from), &length) > 0) {
                const std::string forged = listener.datagram("forged");
                ::sendto(stranger, forged.data(), forged.size(), 0, reinterpret_cast<const sockaddr*>(&from), length);
            }
            ::close(stranger);
        }
        EXPECT_EQ(listener.answer(client.fd()), "query") << log.text();
    });
}

INSTANTIATE_TEST_SUITE_P(Listeners, SenderTable, ::testing::Values(Kind::Rpc, Kind::Redirect),
                         [](const auto& info) { return kindName(info.param); });

// A hand-over listener on every address, in a namespace with a link to a peer's: who sends, to
// which address of the link, and what becomes of the datagram.
struct WildcardRow {
    const char* name;
    enum class Sender { Stranger, Member, PeerHost } sender;
    const char* to;
    enum class Outcome { LeavesForThePeer, Refused, Served } outcome;
};

constexpr const char* kOwnAddress = "10.214.0.1";
constexpr const char* kPeerAddress = "10.214.0.2";

void PrintTo(const WildcardRow& row, std::ostream* out)
{
    *out << row.name;
}

class WildcardListener : public ::testing::TestWithParam<WildcardRow> {};

// The filter judges only datagrams for this machine: a local user's datagram to that port of
// another host goes out as if no listener were here, one to this machine's other address or to
// its loopback's broadcast address is judged like one to loopback, and one that comes in over the
// link is dropped whoever sent it.
TEST_P(WildcardListener, JudgesOnlyDatagramsForThisMachine)
{
    KV_REQUIRE_NETNS();
    using Sender = WildcardRow::Sender;
    using Outcome = WildcardRow::Outcome;
    const WildcardRow& row = GetParam();
    NetNamespace ns("wildcard");
    NetNamespace peer("wildpeer");
    ASSERT_TRUE(ns.valid() && peer.valid());
    VethPair link(ns, std::string(kOwnAddress) + "/24", peer, std::string(kPeerAddress) + "/24");
    // The peer host's socket on the listener's port, and its sender; made in its namespace.
    int peerSocket = -1;
    int peerSender = -1;
    peer.runInside([&] {
        peerSocket = ::socket(AF_INET, SOCK_DGRAM, 0);
        peerSender = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(kListenerPort);
        ASSERT_EQ(::bind(peerSocket, reinterpret_cast<const sockaddr*>(&any), sizeof(any)), 0);
    });
    ns.runInside([&] {
        LogCapture log;
        kvproxy::installTrustedPeers(kTrustedPeerGroup, {});
        Listener listener(Kind::Rpc, "0.0.0.0");
        ASSERT_EQ(listener.open(), kListenerPort) << log.text();
        const TrustedPeerCase user = row.sender == Sender::Member ? TrustedPeerCase{"groupMember", 1, 1, true}
                                                                  : TrustedPeerCase{"stranger", 65534, 65534, false};
        const int fd = row.sender == Sender::PeerHost ? peerSender : trustedPeerSocket(user, SOCK_DGRAM);
        ASSERT_GE(fd, 0);
        const int broadcast = 1; // may send to a broadcast address
        ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &broadcast, sizeof(broadcast)), 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kListenerPort);
        ::inet_pton(AF_INET, row.to, &to.sin_addr);
        const std::string bytes = listener.datagram("hello");
        const ssize_t sent =
            ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        const int sendError = errno;
        char received[2048];
        switch (row.outcome) {
        case Outcome::LeavesForThePeer: {
            EXPECT_EQ(sent, static_cast<ssize_t>(bytes.size())) << std::strerror(sendError);
            pollfd wait{peerSocket, POLLIN, 0};
            ASSERT_EQ(::poll(&wait, 1, 5000), 1) << "the datagram never reached the other host";
            EXPECT_EQ(::recv(peerSocket, received, sizeof(received), 0), static_cast<ssize_t>(bytes.size()));
            EXPECT_EQ(listener.flowsMade(), 0u);
            break;
        }
        case Outcome::Served:
            EXPECT_EQ(sent, static_cast<ssize_t>(bytes.size())) << std::strerror(sendError);
            EXPECT_EQ(listener.answer(fd), "hello") << log.text();
            break;
        case Outcome::Refused: {
            RootProbe probe;
            ASSERT_EQ(probe.roundTrip(listener, kListenerPort), "probe");
            EXPECT_EQ(::recv(fd, received, sizeof(received), MSG_DONTWAIT), -1) << "the sender was answered";
            EXPECT_EQ(listener.flowsMade(), 1u) << "the sender's datagram opened a flow";
            break;
        }
        }
        if (fd != peerSender) {
            ::close(fd);
        }
    });
    ::close(peerSocket);
    ::close(peerSender);
}

INSTANTIATE_TEST_SUITE_P(Listeners, WildcardListener,
                         ::testing::Values(WildcardRow{"strangerToAnotherHost", WildcardRow::Sender::Stranger,
                                                       kPeerAddress, WildcardRow::Outcome::LeavesForThePeer},
                                           WildcardRow{"strangerToThisHostsLinkAddress", WildcardRow::Sender::Stranger,
                                                       kOwnAddress, WildcardRow::Outcome::Refused},
                                           WildcardRow{"strangerToTheLoopbackBroadcast", WildcardRow::Sender::Stranger,
                                                       "127.255.255.255", WildcardRow::Outcome::Refused},
                                           WildcardRow{"memberToThisHostsLinkAddress", WildcardRow::Sender::Member,
                                                       kOwnAddress, WildcardRow::Outcome::Served},
                                           WildcardRow{"peerHostOverTheLink", WildcardRow::Sender::PeerHost,
                                                       kOwnAddress, WildcardRow::Outcome::Refused}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvtest
