// The tun packet I/O over a descriptor that keeps packet boundaries: a SOCK_SEQPACKET pair stands
// in for the device, already framed with the 4-byte family prefix; the test holds the device end.
#include "tun/TunIO.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/RunUntil.h"

namespace kvproxy {
namespace {

using Bytes = std::vector<unsigned char>;

class RecordingParent : public TunClientParent {
public:
    void onTunPacket(const BufferPtr& packet) override
    {
        packets.emplace_back(packet->data(), packet->data() + packet->size());
        if (answer) {
            answer(*packet);
        }
    }
    void onTunError(int code, const std::string& text, bool fatal) override
    {
        errors.push_back(std::to_string(code) + " " + text + (fatal ? " fatal" : ""));
    }
    void onTunConnected() override {}

    std::vector<Bytes> packets;
    std::vector<std::string> errors;
    std::function<void(const BufferAllocatedType&)> answer;
};

class TunIOTest : public ::testing::Test {
protected:
    void open(int fd)
    {
        m_holder = makeRc<TunPersist>(false);
        ScopedFD owned(fd);
        m_holder->setStream(TunScopedStream(m_io, owned, false));
        m_tun = makeRc<TunIO>(m_io, "utun7", true, true, m_parent, Frame::forTun(1500), m_stats,
                              std::make_unique<TunStreamAdaptor>(m_holder));
        m_holder.reset(); // the packet I/O's adaptor holds it now, as in the tun client
    }
    void openPair()
    {
        int fds[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds));
        open(fds[0]);
        m_device = fds[1];
    }
    void TearDown() override
    {
        if (m_tun) {
            m_tun->stop();
        }
        m_io.run_for(std::chrono::milliseconds(10));
        m_tun.reset();
        if (m_device >= 0) {
            close(m_device);
        }
    }
    void deviceSends(const Bytes& frame)
    {
        ASSERT_EQ(ssize_t(frame.size()), send(m_device, frame.data(), frame.size(), 0));
    }
    // Runs the loop until `count` packets arrived (or the bound of a wait for what is sure to come
    // passed).
    void runUntilPackets(size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + kvtest::kLoadedWait;
        while (m_parent.packets.size() < count && std::chrono::steady_clock::now() < deadline) {
            m_io.run_for(std::chrono::milliseconds(5));
        }
    }
    Bytes deviceReceives()
    {
        Bytes frame(4096);
        const ssize_t n = recv(m_device, frame.data(), frame.size(), MSG_DONTWAIT);
        frame.resize(n > 0 ? size_t(n) : 0);
        return frame;
    }

    boost::asio::io_context m_io;
    RecordingParent m_parent;
    RCPtr<SessionStats> m_stats = makeRc<SessionStats>();
    RCPtr<TunPersist> m_holder;
    RCPtr<TunIO> m_tun;
    int m_device = -1;
};

Bytes framed(uint32_t family, size_t packetSize, unsigned char first = 0x45)
{
    Bytes frame{0, 0, 0, static_cast<unsigned char>(family)};
    frame.resize(4 + packetSize, 0xab);
    if (packetSize > 0) {
        frame[4] = first;
    }
    return frame;
}

TEST_F(TunIOTest, ReadsLoseTheirPrefix)
{
    openPair();
    for (int i = 0; i < 8; ++i) {
        m_tun->queueRead();
    }
    deviceSends(framed(2, 60));
    runUntilPackets(1);
    ASSERT_EQ(1u, m_parent.packets.size());
    EXPECT_EQ(60u, m_parent.packets[0].size());
    EXPECT_EQ(0x45, m_parent.packets[0][0]);
    EXPECT_EQ(64u, m_stats->m_tunBytesIn);
    EXPECT_EQ(1u, m_stats->m_tunPacketsIn);
    EXPECT_TRUE(m_parent.errors.empty());
}

struct ShortReadCase {
    const char* name;
    size_t frameSize;
    const char* logLine;
    std::vector<std::string> errors;
};

class TunIOShortRead : public TunIOTest, public ::testing::WithParamInterface<ShortReadCase> {};

TEST_P(TunIOShortRead, DroppedAndTheSlotReadsOn)
{
    openPair();
    kvtest::LogCapture log;
    m_tun->queueRead(); // one slot: the next packet proves it read again
    deviceSends(Bytes(GetParam().frameSize, 0));
    deviceSends(framed(2, 20));
    runUntilPackets(1);
    ASSERT_EQ(1u, m_parent.packets.size());
    EXPECT_EQ(20u, m_parent.packets[0].size());
    EXPECT_EQ(GetParam().errors, m_parent.errors);
    EXPECT_TRUE(log.contains(GetParam().logLine)) << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Table, TunIOShortRead,
    ::testing::Values(ShortReadCase{"threeBytes", 3, "TUN Read Error: cannot read prefix", {"20 TUN I/O error fatal"}},
                      // Only the prefix: an empty packet must not reach (and break) the receiver.
                      ShortReadCase{"prefixOnly", 4, "TUN Read Error: empty packet", {}}),
    [](const auto& info) { return info.param.name; });

struct WriteCase {
    const char* name;
    size_t headroom;
    Bytes packet;
    bool written;
    Bytes onDevice;
    const char* logLine;
};

class TunIOWrite : public TunIOTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(TunIOWrite, PrefixGoesIntoTheHeadroom)
{
    openPair();
    kvtest::LogCapture log;
    BufferAllocatedType packet(64, 0);
    packet.initHeadroom(GetParam().headroom);
    packet.append(GetParam().packet.data(), GetParam().packet.size());
    EXPECT_EQ(GetParam().written, m_tun->write(packet));
    // Outside a read turn a packet nothing can join leaves at once, with no turn of the loop.
    EXPECT_EQ(GetParam().onDevice, deviceReceives());
    m_io.poll();
    EXPECT_EQ(Bytes(), deviceReceives()) << "written once";
    if (GetParam().written) {
        EXPECT_EQ(GetParam().headroom, packet.offset()) << "the packet is copied, not changed";
        EXPECT_EQ(1u, m_stats->m_tunPacketsOut);
        EXPECT_TRUE(m_parent.errors.empty());
    } else {
        EXPECT_TRUE(log.contains(GetParam().logLine)) << log.text();
        EXPECT_EQ((std::vector<std::string>{"20 TUN I/O error fatal"}), m_parent.errors);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TunIOWrite,
    ::testing::Values(
        WriteCase{"ipv4", 16, {0x45, 1, 2}, true, {0, 0, 0, 2, 0x45, 1, 2}, ""},
        WriteCase{"ipv6", 16, {0x60, 1}, true, {0, 0, 0, 0x1e, 0x60, 1}, ""},
        WriteCase{"version5", 16, {0x50, 1}, false, {}, "TUN write error: cannot identify IP version for prefix"},
        WriteCase{"noHeadroom", 0, {0x45, 1}, false, {}, "TUN write error: cannot write prefix"},
        WriteCase{"empty", 16, {}, false, {}, "TUN write error: cannot write prefix"}),
    [](const auto& info) { return info.param.name; });

TEST_F(TunIOTest, AfterStopNothingMoves)
{
    openPair();
    for (int i = 0; i < 8; ++i) {
        m_tun->queueRead();
    }
    deviceSends(framed(2, 20));
    m_tun->stop();
    m_io.run_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(m_parent.packets.empty()) << "cancelled reads deliver nothing";
    EXPECT_EQ(-1, send(m_device, "x", 1, MSG_NOSIGNAL)) << "the last holder let go: the device is closed";
    BufferAllocatedType packet(64, 0);
    packet.initHeadroom(16);
    const unsigned char ip[] = {0x45, 0};
    packet.append(ip, sizeof ip);
    EXPECT_FALSE(m_tun->write(packet));
    EXPECT_TRUE(m_parent.errors.empty());
}

TEST_F(TunIOTest, FailingReadsDoNotSpin)
{
    // Every read of a write-only descriptor fails at once.
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    open(fd);
    kvtest::LogCapture log(FarloLog::Err);
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; ++i) {
        m_tun->queueRead();
    }
    ASSERT_TRUE(kvtest::runUntil(m_io, [&] { return m_parent.errors.size() >= 3; }));
    // One reader (more calls to queueRead add none), failing at most once per retry delay; a
    // loop without the delay fails hundreds of thousands of times in that time.
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_LE(m_parent.errors.size(), static_cast<size_t>(waited / TunIO::kReadRetryDelay) + 1);
}

// Everything waiting is read in one turn of the loop, and the answers given meanwhile are not
// written one by one while reading but together once the packets read were handled.
TEST_F(TunIOTest, ReadsAllThatWaitsAndAnswersAtTheEndOfTheTurn)
{
    openPair();
    size_t onDeviceWhileReading = 0;
    m_parent.answer = [&](const BufferAllocatedType& packet) {
        onDeviceWhileReading += deviceReceives().size();
        BufferAllocatedType answer(128, 0);
        answer.initHeadroom(16);
        answer.append(packet.data(), packet.size());
        EXPECT_TRUE(m_tun->write(answer));
    };
    for (int i = 0; i < 20; ++i) {
        deviceSends(framed(2, 30 + static_cast<size_t>(i)));
    }
    m_tun->queueRead();
    m_io.run_one(); // one wake-up
    ASSERT_EQ(20u, m_parent.packets.size());
    EXPECT_EQ(0u, onDeviceWhileReading);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(framed(2, 30 + static_cast<size_t>(i)), deviceReceives()) << i;
    }
    EXPECT_EQ(20u, m_stats->m_tunPacketsOut);
}

// An answer that comes from elsewhere than the device (a reply read from an outbound socket) is
// written while its handler runs, in order behind what waited, and never twice: a datagram's round
// trip does not wait for another pass through the event loop.
TEST_F(TunIOTest, AnswersOutsideAReadTurnLeaveAtOnceInOrder)
{
    openPair();
    for (int i = 0; i < 3; ++i) {
        BufferAllocatedType packet(128, 0);
        packet.initHeadroom(16);
        const Bytes bytes = framed(2, 20 + static_cast<size_t>(i));
        packet.append(bytes.data() + 4, bytes.size() - 4);
        ASSERT_TRUE(m_tun->write(packet));
        EXPECT_EQ(bytes, deviceReceives()) << i;
    }
    EXPECT_EQ(0u, m_io.poll()) << "no flush left posted";
    EXPECT_EQ(Bytes(), deviceReceives());
    EXPECT_EQ(3u, m_stats->m_tunPacketsOut);
}

} // namespace
} // namespace kvproxy
