// Our core against kcptun, a KCP implementation of its own, with the duplication addition off.
// kcptun-server runs on loopback with no encryption, no FEC and no compression; what remains of its
// framing is a 16-byte nonce and a CRC-32 of the KCP bytes before every datagram, and its stream
// multiplexer (8-byte frames: version, command, length, stream id) inside the KCP stream. The test
// speaks both, opens a stream to a TCP echo server behind kcptun and checks the echo.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/crc.hpp>
#include <random>
#include <span>
#include <thread>

#include "helper/kcp/KcpUdpDriver.h"
#include "support/BackgroundProcess.h"
#include "support/Command.h"
#include "support/Eventually.h"

namespace {

constexpr const char* kServer = "/usr/bin/kcptun-server";
constexpr size_t kCryptHeader = 20; // nonce 16 + CRC-32 4
constexpr int kKcptunMtu = 1350;    // kcptun's default UDP payload size

uint32_t crc32(const uint8_t* data, size_t size)
{
    boost::crc_32_type crc;
    crc.process_bytes(data, size);
    return crc.checksum();
}

std::vector<uint8_t> wrap(std::vector<uint8_t> kcp)
{
    static std::mt19937 random(5);
    std::vector<uint8_t> out(kCryptHeader);
    for (size_t i = 0; i < 16; ++i) {
        out[i] = static_cast<uint8_t>(random());
    }
    const uint32_t sum = crc32(kcp.data(), kcp.size());
    for (int i = 0; i < 4; ++i) {
        out[16 + i] = static_cast<uint8_t>(sum >> (8 * i));
    }
    out.insert(out.end(), kcp.begin(), kcp.end());
    return out;
}

std::optional<std::vector<uint8_t>> unwrap(std::vector<uint8_t> datagram)
{
    if (datagram.size() < kCryptHeader) {
        return std::nullopt;
    }
    const uint32_t sum = static_cast<uint32_t>(datagram[16]) | (static_cast<uint32_t>(datagram[17]) << 8) |
                         (static_cast<uint32_t>(datagram[18]) << 16) | (static_cast<uint32_t>(datagram[19]) << 24);
    if (crc32(datagram.data() + kCryptHeader, datagram.size() - kCryptHeader) != sum) {
        return std::nullopt;
    }
    return std::vector<uint8_t>(datagram.begin() + kCryptHeader, datagram.end());
}

// Stream multiplexer frames, version 1.
enum MuxCmd : uint8_t { Syn = 0, Fin = 1, Psh = 2, Nop = 3 };

std::vector<uint8_t> muxFrame(MuxCmd cmd, uint32_t sid, std::span<const uint8_t> data = {})
{
    std::vector<uint8_t> frame(8 + data.size());
    frame[0] = 1;
    frame[1] = cmd;
    frame[2] = static_cast<uint8_t>(data.size());
    frame[3] = static_cast<uint8_t>(data.size() >> 8);
    for (int i = 0; i < 4; ++i) {
        frame[4 + i] = static_cast<uint8_t>(sid >> (8 * i));
    }
    std::copy(data.begin(), data.end(), frame.begin() + 8);
    return frame;
}

// Gathers the PSH payload of one stream from the KCP byte stream (kcptun sends in stream mode, so
// a message may hold several frames or part of one).
class MuxReader {
public:
    explicit MuxReader(uint32_t sid) : m_sid(sid) {}
    void feed(const std::vector<uint8_t>& bytes)
    {
        m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
        while (m_pending.size() >= 8) {
            const size_t length = m_pending[2] | (m_pending[3] << 8);
            if (m_pending.size() < 8 + length) {
                break;
            }
            const uint32_t sid =
                m_pending[4] | (m_pending[5] << 8) | (m_pending[6] << 16) | (static_cast<uint32_t>(m_pending[7]) << 24);
            if (m_pending[1] == Psh && sid == m_sid) {
                m_data.insert(m_data.end(), m_pending.begin() + 8, m_pending.begin() + 8 + length);
            }
            m_pending.erase(m_pending.begin(), m_pending.begin() + 8 + static_cast<long>(length));
        }
    }
    const std::vector<uint8_t>& data() const { return m_data; }

private:
    uint32_t m_sid;
    std::vector<uint8_t> m_pending;
    std::vector<uint8_t> m_data;
};

// A TCP echo server on 127.0.0.1 that serves connections until destroyed.
class EchoServer {
public:
    EchoServer() : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(m_fd, 4);
        socklen_t length = sizeof(address);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~EchoServer()
    {
        m_stop = true;
        shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    uint16_t port() const { return m_port; }

private:
    void run()
    {
        while (!m_stop) {
            const int client = accept(m_fd, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            timeval timeout{0, 200000};
            setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
            char buffer[4096];
            while (!m_stop) {
                const ssize_t n = recv(client, buffer, sizeof(buffer), 0);
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    break;
                }
                if (n > 0 && ::send(client, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
                    break;
                }
            }
            ::close(client);
        }
    }

    int m_fd;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct InteropCase {
    const char* name;
    double loss;
};

class IkcpKcptun : public testing::TestWithParam<InteropCase> {};

TEST_P(IkcpKcptun, CarriesAStreamThroughKcptunAndBack)
{
    if (access(kServer, X_OK) != 0) {
        GTEST_SKIP() << "kcptun is not installed";
    }
    EchoServer echo;
    const uint16_t port = kvtest::freeLoopbackPort(true);
    kvtest::BackgroundProcess server({kServer, "--listen", "127.0.0.1:" + std::to_string(port), "--target",
                                      "127.0.0.1:" + std::to_string(echo.port()), "--crypt", "none", "--datashard", "0",
                                      "--parityshard", "0", "--nocomp", "--mode", "fast", "--smuxver", "1", "--quiet"},
                                     testing::TempDir() + "/kcptun-server.log");
    // kcptun binds its socket right after start (a datagram before that would be resent anyway).
    EXPECT_TRUE(kvtest::eventually([&] {
        return !kvtest::runCommand({"ss", "-Hlun", "sport = :" + std::to_string(port)}).output.empty();
    }));

    kvtest::KcpUdpDriver driver(0x1234567, port, wrap, unwrap);
    // Plain KCP as kcptun expects it: our datagrams plus its 20-byte header within its MTU.
    ikcp_setmtu(driver.kcp(), kKcptunMtu - static_cast<int>(kCryptHeader));
    ikcp_nodelay(driver.kcp(), 1, 10, 2, 1);
    ikcp_wndsize(driver.kcp(), 128, 256);
    driver.setLoss(GetParam().loss, 3);

    constexpr uint32_t kSid = 3;
    std::vector<uint8_t> sent(96 * 1024);
    std::mt19937 random(8);
    for (auto& byte : sent) {
        byte = static_cast<uint8_t>(random());
    }
    ASSERT_TRUE(driver.send(muxFrame(Syn, kSid)));
    // Each frame is one KCP message of one segment.
    for (size_t offset = 0; offset < sent.size(); offset += 1200) {
        const size_t n = std::min<size_t>(1200, sent.size() - offset);
        ASSERT_TRUE(driver.send(muxFrame(Psh, kSid, std::span(sent).subspan(offset, n))));
    }
    MuxReader reader(kSid);
    size_t taken = 0;
    const bool done = driver.runUntil(
        [&] {
            for (; taken < driver.messages().size(); ++taken) {
                reader.feed(driver.messages()[taken]);
            }
            return reader.data().size() >= sent.size();
        },
        kvtest::KcpUdpDriver::kWaitMs);
    ASSERT_TRUE(done) << reader.data().size() << " of " << sent.size() << " bytes echoed";
    EXPECT_EQ(reader.data(), sent);
    EXPECT_TRUE(server.running());
}

INSTANTIATE_TEST_SUITE_P(Cases, IkcpKcptun, testing::Values(InteropCase{"clean", 0}, InteropCase{"loss_10", 0.10}),
                         [](const auto& info) { return info.param.name; });

} // namespace
