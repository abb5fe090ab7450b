// The plain TCP control channel socket on loopback: what it logs instead of throwing, what it
// throws, and when its handlers run.
#include "session/TCPHandshake.h"

#include <netinet/tcp.h>

#include <thread>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/LoginDriver.h"

namespace kvtest {
namespace {

using boost::asio::ip::tcp;
using kvproxy::TCPHandshake;

// Both ends of one connection on a single io_context. Port 0 lets the kernel pick a free port,
// which connect() reads back from the acceptor. `io` is declared first because the acceptor and
// `peer` are built on it and must be destroyed before it.
struct Loopback {
    boost::asio::io_context io;
    tcp::acceptor acceptor{io, {boost::asio::ip::address_v4::loopback(), 0}};
    tcp::socket peer{io};

    // Connects the socket to the acceptor; the accepted side is `peer`.
    void connect(TCPHandshake& socket)
    {
        bool connected = false;
        acceptor.async_accept(peer, [](const boost::system::error_code&) {});
        socket.asyncConnect(acceptor.local_endpoint(), [&](const boost::system::error_code& ec) {
            EXPECT_FALSE(ec) << ec.message();
            connected = true;
        });
        // Waits for both ends: the kernel can finish the connection before the accept handler has
        // run, so `connected` alone could leave `peer` still closed.
        ASSERT_TRUE(runUntil(io, [&] { return connected && peer.is_open(); }));
    }
};

int noDelay(int fd)
{
    // Stays -1 when getsockopt fails, so a failed query is not read as "off".
    int value = -1;
    socklen_t size = sizeof value;
    getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &size);
    return value;
}

// isOpen() follows an explicit open(), not the descriptor: asyncConnect opens one by itself, and
// close() has to release it even though isOpen() is false.
TEST(TCPHandshake, ConnectWithoutOpenLeavesIsOpenFalseButCloseStillCloses)
{
    Loopback net;
    auto socket = std::make_shared<TCPHandshake>(net.io, true);
    net.connect(*socket);
    EXPECT_FALSE(socket->isOpen());
    EXPECT_NE(socket->nativeHandle(), -1);
    socket->close();
    EXPECT_EQ(socket->nativeHandle(), -1);
}

TEST(TCPHandshake, FailuresThatAreLoggedNotThrown)
{
    struct Case {
        const char* name;
        void (*call)(TCPHandshake&);
        const char* line; // "" for no line
    } cases[] = {
        {"CancelNotOpen", [](TCPHandshake& s) { s.cancel(); }, "tcp cancel failed:cancel: Bad file descriptor"},
        {"CloseNotOpen", [](TCPHandshake& s) { s.close(); }, ""},
        {"RemoteEndpointNotConnected", [](TCPHandshake& s) { EXPECT_EQ(s.remoteEndpoint().port(), 0); },
         "tcp handshake tcp get remote address failed, message:remote_endpoint:"},
        {"BindForeignAddress",
         [](TCPHandshake& s) {
             s.open(tcp::v4());
             s.bind({boost::asio::ip::make_address("192.0.2.1"), 0});
         },
         "tcp bind failed:bind:"},
    };
    for (const Case& c : cases) {
        // A new socket for each case, so a descriptor opened by one row cannot change the result
        // of the next.
        boost::asio::io_context io;
        TCPHandshake socket(io, true);
        LogCapture log;
        EXPECT_NO_THROW(c.call(socket)) << c.name;
        if (c.line[0] == '\0') {
            EXPECT_TRUE(log.messages().empty()) << c.name << ": " << log.text();
        } else {
            EXPECT_TRUE(log.contains(c.line)) << c.name << ": " << log.text();
        }
    }
}

TEST(TCPHandshake, OpenTwiceThrowsAndKeepsIsOpen)
{
    boost::asio::io_context io;
    TCPHandshake socket(io, true);
    socket.open(tcp::v4());
    EXPECT_THROW(socket.open(tcp::v4()), boost::system::system_error);
    EXPECT_TRUE(socket.isOpen());
}

TEST(TCPHandshake, WaitTypeOutOfRangeCompletesLaterWithInvalidArgument)
{
    boost::asio::io_context io;
    TCPHandshake socket(io, true);
    socket.open(tcp::v4());
    bool called = false;
    // The wait types run from 0 to 2, so 3 is the first value out of range. The error comes
    // through the handler, and only once the loop runs, never from inside the call.
    socket.asyncWait(static_cast<boost::asio::socket_base::wait_type>(3), [&](const boost::system::error_code& ec) {
        called = true;
        EXPECT_EQ(ec, boost::asio::error::invalid_argument);
    });
    EXPECT_FALSE(called);
    io.run();
    EXPECT_TRUE(called);
}

TEST(TCPHandshake, NoDelayIsTurnedOnOnlyWhenAllowed)
{
    for (bool allowed : {true, false}) {
        boost::asio::io_context io;
        TCPHandshake socket(io, allowed);
        socket.open(tcp::v4());
        socket.setNoDelay(true);
        // A new TCP socket starts with the option off, so when it is not allowed setNoDelay(true)
        // must leave it at 0.
        EXPECT_EQ(noDelay(socket.nativeHandle()) != 0, allowed);
        socket.setNoDelay(false);
        EXPECT_EQ(noDelay(socket.nativeHandle()), 0);
    }
}

TEST(TCPHandshake, BlockingWriteSendsEverythingAndReadSeesTheEnd)
{
    Loopback net;
    auto socket = std::make_shared<TCPHandshake>(net.io, true);
    net.connect(*socket);
    std::vector<uint8_t> data(200000, 0x5a);
    size_t received = 0;
    // The write blocks once the socket buffers are full, so another thread has to drain the peer.
    // With 65536 bytes at most per read, 200000 bytes take at least four reads.
    std::thread reader([&] {
        std::vector<uint8_t> chunk(65536);
        boost::system::error_code ec;
        while (received < data.size()) {
            const size_t n = net.peer.read_some(boost::asio::buffer(chunk), ec);
            if (ec) {
                break;
            }
            received += n;
        }
        net.peer.close();
    });
    EXPECT_EQ(socket->write(boost::asio::buffer(data)), data.size());
    // The join makes `received` readable here without a lock and guarantees that the peer is
    // closed, so the read below meets the end of the stream instead of waiting.
    reader.join();
    EXPECT_EQ(received, data.size());
    uint8_t byte = 0;
    EXPECT_THROW(socket->read(boost::asio::buffer(&byte, 1)), boost::system::system_error);
}

TEST(TCPHandshake, PendingReceiveEndsAbortedAtClose)
{
    Loopback net;
    auto socket = std::make_shared<TCPHandshake>(net.io, true);
    net.connect(*socket);
    uint8_t byte = 0;
    boost::system::error_code result;
    bool done = false;
    socket->asyncReceive(boost::asio::buffer(&byte, 1), [&](const boost::system::error_code& ec, std::size_t) {
        result = ec;
        done = true;
    });
    socket->close();
    // The aborted receive is delivered by the loop, so it must still run after close(), with
    // `byte` and `result` alive until then.
    ASSERT_TRUE(runUntil(net.io, [&] { return done; }));
    EXPECT_EQ(result, boost::asio::error::operation_aborted);
}

} // namespace
} // namespace kvtest
