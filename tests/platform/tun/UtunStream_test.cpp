// The utun framing over a descriptor that keeps packet boundaries (a SOCK_SEQPACKET pair stands
// in for the tun device, whose other end the test holds).
#include "platform/tun/UtunStream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

struct FamilyCase {
    const char* name;
    std::vector<unsigned char> packet;
    uint32_t family;
};

class UtunFamily : public ::testing::TestWithParam<FamilyCase> {};

// The packet's IP version is the high nibble of its first byte: 0x45 carries 4 and 0x60 carries 6.
// Version 5 and a packet of no bytes both have to give 0, the value for no known family.
TEST_P(UtunFamily, ByVersionNibble)
{
    EXPECT_EQ(GetParam().family, utunFamilyOf(GetParam().packet.data(), GetParam().packet.size()));
}

INSTANTIATE_TEST_SUITE_P(Table, UtunFamily,
                         ::testing::Values(FamilyCase{"ipv4", {0x45, 0}, kUtunFamilyInet},
                                           FamilyCase{"ipv6", {0x60, 0}, kUtunFamilyInet6},
                                           FamilyCase{"version5", {0x50}, 0}, FamilyCase{"empty", {}, 0}),
                         [](const auto& info) { return info.param.name; });

// When socketpair fails, the fatal assertion skips the test body but TearDown still runs; m_device
// is then -1, and closing that merely fails with EBADF.
class UtunStreamPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds));
        m_stream = std::make_unique<UtunStream>(m_io, fds[0], true);
        m_device = fds[1];
    }
    void TearDown() override { close(m_device); }

    // Declared before m_stream because members are destroyed in reverse order: the stream must go
    // while its io_context still exists.
    boost::asio::io_context m_io;
    std::unique_ptr<UtunStream> m_stream;
    int m_device = -1;
};

TEST_F(UtunStreamPair, ReadPutsThePrefixInFront)
{
    const unsigned char packet[] = {0x45, 1, 2, 3, 4};
    ASSERT_EQ(5, write(m_device, packet, sizeof packet));
    std::vector<unsigned char> buffer(64);
    size_t got = 0;
    // The handler runs inside m_io.run() below, which returns once no work is left, so the locals
    // it captures by reference are still alive.
    m_stream->async_read_some(boost::asio::buffer(buffer), [&](const boost::system::error_code& error, size_t n) {
        EXPECT_FALSE(error);
        got = n;
    });
    m_io.run();
    // Four prefix bytes plus the five of the packet make 9; the prefix holds the family in
    // big-endian order, here 2.
    ASSERT_EQ(9u, got);
    EXPECT_EQ((std::vector<unsigned char>{0, 0, 0, 2, 0x45, 1, 2, 3, 4}),
              std::vector<unsigned char>(buffer.begin(), buffer.begin() + 9));
}

TEST_F(UtunStreamPair, WriteTakesThePrefixOff)
{
    const unsigned char framed[] = {0, 0, 0, 30, 0x60, 9, 9};
    boost::system::error_code error;
    // The count includes the prefix, 4 + 3 = 7, though the device end receives just the 3 packet
    // bytes.
    EXPECT_EQ(7u, m_stream->write_some(boost::asio::buffer(framed), error));
    EXPECT_FALSE(error);
    unsigned char received[16];
    ASSERT_EQ(3, read(m_device, received, sizeof received));
    EXPECT_EQ(0x60, received[0]);

    // A prefix with no packet behind it is refused with an error and a count of 0.
    const unsigned char onlyPrefix[] = {0, 0, 0, 2};
    EXPECT_EQ(0u, m_stream->write_some(boost::asio::buffer(onlyPrefix), error));
    EXPECT_EQ(boost::asio::error::invalid_argument, error);
}

} // namespace
} // namespace platform
