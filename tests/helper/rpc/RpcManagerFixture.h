// The hand-over manager's test fixture: a manager listening on a loopback port found free, a
// stand-in hub that gives "local" flows a real socket to their destination and every other flow an
// output that echoes (standing for the relay), and the hand-over peer of the tests
// (tests/rpc/handover_peer.py, written from the protocol apart from the engine's codec). The
// engine's loop runs on the test thread while the peer runs beside it.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "client/LocalPeerTrust.h"
#include "common/ClientConfigure.h"
#include "helper/lwip/GatewayStandIns.h"
#include "rpc/RpcManager.h"
#include "support/BackgroundProcess.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "support/TrustedPeerCases.h"

namespace kvtest {

using kvproxy::RpcManager;
using namespace std::chrono_literals;

// 127.0.0.1 goes straight out, everything else through the relay.
inline const char* const kDivert =
    R"({"divert":{"apiVersion":"1","dns":{"defaultOutTag":"tunnel","servers":[],"routing":)"
    R"({"defaultOutTag":"tunnel","rules":[{"outTag":"local","ip":["127.0.0.1/32"]}]}}}})";
inline constexpr const char* kFar = "198.51.100.7";

// The stand-in hub, also recording the tun messages posted to it.
class RecordingHub : public StandInHub {
public:
    using StandInHub::StandInHub;
    void onTunMessage(uint32_t type, BufferPtr& buffer, uint32_t value) override
    {
        tunMessages.emplace_back(type, value);
        StandInHub::onTunMessage(type, buffer, value);
    }
    std::vector<std::pair<uint32_t, uint32_t>> tunMessages; // type, value
};

class RpcManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto* configure = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
        configure->m_gameId = 1;
        configure->defaultConfig().m_rpcListenAddress = "127.0.0.1";
        m_hub = std::make_shared<RecordingHub>(*m_io);
        m_hub->makeOutput = [this](EndPointAdapter& remote) -> std::shared_ptr<kvproxy::OutputTransportBase> {
            const bool local = remote.divertType() == "local";
            switch (remote.transportProtocol()) {
            case 6: {
                if (!local) {
                    return std::make_shared<EchoTcpOutput>(*m_io, remote);
                }
                auto output = std::make_shared<DirectTcpOutput>(*m_io, remote, SIZE_MAX);
                output->start();
                return output;
            }
            case 17: {
                if (!local) {
                    return std::make_shared<EchoUdpOutput>(*m_io, remote);
                }
                auto output = std::make_shared<DirectUdpOutput>(*m_io, remote);
                output->start();
                return output;
            }
            default:
                return std::make_shared<EchoIcmpOutput>(*m_io, remote);
            }
        };
        kvproxy::installTrustedPeers("", {});
        // The input listens on one port for TCP and UDP: a port found free for UDP may be taken
        // for TCP by a test running beside this one, so another is tried.
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = freeLoopbackPort(true);
            configure->defaultConfig().m_rpcListenPort = m_port;
            m_manager = std::make_shared<RpcManager>(m_io, 1);
            m_manager->setPeerCheck(kvproxy::localPeerTrusted);
            m_manager->setDatagramGuard(unfilteredDatagrams());
            m_manager->setIntermediary(m_hub);
            m_manager->initial();
            if (m_manager->tcpPort() == m_port) {
                break;
            }
            m_manager->deinitial();
        }
        ASSERT_EQ(m_manager->tcpPort(), m_port) << m_log.text();
    }

    void TearDown() override
    {
        kvproxy::installTrustedPeers("", {});
        m_manager->deinitial();
        pump(20ms);
        kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance();
        kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_gameId = 0;
    }

    void pump(std::chrono::milliseconds time)
    {
        m_io->restart();
        m_io->run_for(time);
    }

    // Runs the peer with `arguments` (as `user` when given) beside the engine's loop; its result
    // line.
    std::string handOver(const std::vector<std::string>& arguments, const std::string& user = "")
    {
        std::vector<std::string> argv;
        if (!user.empty()) {
            argv = {"setpriv", "--reuid=" + user, "--regid=nogroup", "--clear-groups"};
        }
        argv.insert(argv.end(), {"/usr/bin/python3", std::string(kvtest::testSourceDir()) + "/rpc/handover_peer.py",
                                 "--rpc", "127.0.0.1:" + std::to_string(m_port)});
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const std::string log = m_dir.file("peer" + std::to_string(m_runs++) + ".log");
        BackgroundProcess peer(argv, log);
        const auto deadline = std::chrono::steady_clock::now() + kvtest::kLoadedWait;
        while (peer.running() && std::chrono::steady_clock::now() < deadline) {
            pump(10ms);
            if (m_whilePeerRuns) {
                m_whilePeerRuns();
            }
        }
        std::string output = readText(log);
        while (!output.empty() && output.back() == '\n') {
            output.pop_back();
        }
        return output.substr(output.rfind('\n') == std::string::npos ? 0 : output.rfind('\n') + 1);
    }

    std::vector<std::string> flows() const { return m_hub->flows(); }
    // Runs between turns of the engine's loop while the peer runs (a test's own steps: ticks).
    std::function<void()> m_whilePeerRuns;

    // A UDP socket of the test's own bound to `address`:`port` (0: any port).
    static int udpSocket(const char* address, uint16_t port)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &local.sin_addr);
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)), 0) << address << ":" << port;
        return fd;
    }

    static uint16_t portOf(int fd)
    {
        sockaddr_in local{};
        socklen_t length = sizeof(local);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin_port);
    }

    // A flow header to kFar port `port`: kind, action little-endian, port big-endian, address,
    // game 1 little-endian, is-game.
    static std::string flowHeader(uint8_t kind, uint8_t action, uint16_t port)
    {
        std::string header = {static_cast<char>(kind),      static_cast<char>(action),     0, 0, 0,
                              static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
        in_addr far{};
        ::inet_pton(AF_INET, kFar, &far);
        header.append(reinterpret_cast<const char*>(&far), 4);
        header += std::string{1, 0, 0, 0, 1};
        return header;
    }

    // `payload` as a datagram of a UDP flow to kFar port 9 with a header on every datagram.
    static std::string flowDatagram(const std::string& payload) { return flowHeader(0, 1, 9) + payload; }

    // Sends `datagram` from `fd` to the hand-over listener and returns the answer, or "" when none
    // came within `wait`.
    std::string exchange(int fd, const std::string& datagram, std::chrono::milliseconds wait = kvtest::kLoadedWait)
    {
        sockaddr_in rpc{};
        rpc.sin_family = AF_INET;
        rpc.sin_port = htons(m_port);
        rpc.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(
            ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&rpc), sizeof(rpc)),
            static_cast<ssize_t>(datagram.size()));
        for (auto waited = 0ms; waited < wait; waited += 10ms) {
            pump(10ms);
            char answer[2048];
            const ssize_t n = ::recv(fd, answer, sizeof(answer), MSG_DONTWAIT);
            if (n >= 0) {
                return std::string(answer, static_cast<size_t>(n));
            }
        }
        return std::string();
    }

    // Sends `payload` as a datagram of a UDP flow to kFar port 9 and returns the answer's bytes
    // after its header, or "" when none came.
    std::string carry(int fd, const std::string& payload)
    {
        const std::string answer = exchange(fd, flowDatagram(payload));
        return answer.size() >= 16 ? answer.substr(16) : std::string();
    }

    LogCapture m_log;
    TempDir m_dir;
    std::shared_ptr<boost::asio::io_context> m_io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<RecordingHub> m_hub;
    std::shared_ptr<RpcManager> m_manager;
    uint16_t m_port = 0;
    int m_runs = 0;
};

} // namespace kvtest
