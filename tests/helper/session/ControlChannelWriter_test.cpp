// The control channel's writer: messages leave in order without blocking the caller, a relay that
// stops reading cannot make it queue past its bound, and failures come later from the loop.
#include "session/ControlChannelWriter.h"

#include <gtest/gtest.h>

#include "session/TCPHandshake.h"
#include "support/Eventually.h"
#include "support/LoginDriver.h"

namespace kvtest {
namespace {

using boost::asio::ip::tcp;
using kvproxy::BufferAllocatedType;
using kvproxy::BufferPtr;
using kvproxy::ControlChannelWriter;

// The bytes count up from `first` and wrap after 255: size 4 from 254 gives 254, 255, 0, 1.
// Messages with different starts make a swap or a lost piece visible in the received stream.
BufferPtr message(size_t size, uint8_t first)
{
    BufferPtr buffer(new BufferAllocatedType(size, 0));
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = static_cast<uint8_t>(first + i);
        buffer->append(&byte, 1);
    }
    return buffer;
}

// A connected loopback pair with the writer on one end and `peer` as the relay. The loop runs only
// inside `runUntil`, so between such calls no callback can fire. `io` is declared first because
// the sockets and the writer depend on it and must be gone before it is.
struct Channel {
    boost::asio::io_context io;
    tcp::acceptor acceptor{io, {boost::asio::ip::address_v4::loopback(), 0}};
    tcp::socket peer{io};
    std::shared_ptr<kvproxy::TCPHandshake> socket = std::make_shared<kvproxy::TCPHandshake>(io, true);
    std::vector<boost::system::error_code> failures;
    std::shared_ptr<ControlChannelWriter> writer;

    explicit Channel(size_t bound = ControlChannelWriter::kDefaultBound)
    {
        // Accept and connect are both started before the loop runs, and the wait needs both to
        // finish. The writer is created after that, so it always starts on an open connection.
        bool connected = false;
        acceptor.async_accept(peer, [](const boost::system::error_code&) {});
        socket->open(tcp::v4());
        socket->asyncConnect(acceptor.local_endpoint(), [&](const boost::system::error_code&) { connected = true; });
        EXPECT_TRUE(runUntil(io, [&] { return connected && peer.is_open(); }));
        writer = std::make_shared<ControlChannelWriter>(
            io, socket, [this](const boost::system::error_code& ec) { failures.push_back(ec); }, bound);
    }
};

TEST(ControlChannelWriter, MessagesArriveWholeAndInOrder)
{
    Channel channel;
    std::vector<uint8_t> expected;
    for (int i = 0; i < 50; ++i) {
        // Sizes run from 1000 to 1049, 51225 bytes in all. The loop does not turn between the
        // sends, so the default bound must leave room for what is still waiting.
        const BufferPtr m = message(1000 + i, static_cast<uint8_t>(i));
        expected.insert(expected.end(), m->data(), m->data() + m->size());
        EXPECT_EQ(channel.writer->send(m), m->size());
    }
    std::vector<uint8_t> received;
    std::vector<uint8_t> chunk(4096);
    ASSERT_TRUE(runUntil(channel.io, [&] {
        boost::system::error_code ec;
        // The peer's read is a blocking one on the thread that also drives the writer. Asking for
        // available bytes first keeps it from waiting for data that this same thread has yet to
        // send.
        if (channel.peer.available(ec) > 0) {
            const size_t n = channel.peer.read_some(boost::asio::buffer(chunk), ec);
            received.insert(received.end(), chunk.begin(), chunk.begin() + n);
        }
        return received.size() >= expected.size();
    }));
    EXPECT_EQ(received, expected);
    EXPECT_EQ(channel.writer->queuedBytes(), 0u);
    EXPECT_TRUE(channel.failures.empty());
}

TEST(ControlChannelWriter, AQueuePastItsBoundFailsTheChannelLater)
{
    // 2000 bytes fit under the bound of 3000; another 1500 would make 3500, so that message is
    // refused whole and `send` returns 0.
    Channel channel(3000);
    EXPECT_EQ(channel.writer->send(message(2000, 0)), 2000u);
    EXPECT_EQ(channel.writer->send(message(1500, 0)), 0u);
    EXPECT_TRUE(channel.failures.empty()); // never inside send
    ASSERT_TRUE(runUntil(channel.io, [&] { return !channel.failures.empty(); }));
    EXPECT_EQ(channel.failures[0], boost::asio::error::no_buffer_space);
    // Ten bytes would fit by size, but a failed channel takes nothing more.
    EXPECT_EQ(channel.writer->send(message(10, 0)), 0u);
    // The condition is never true, so the loop simply runs for 50 ms, long enough for a wrong
    // second failure to show up.
    runUntil(
        channel.io, [] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(channel.failures.size(), 1u);
}

TEST(ControlChannelWriter, AWriteErrorFailsTheChannelOnce)
{
    Channel channel;
    // Lingering for zero seconds turns the close into a reset instead of an orderly end of the
    // connection.
    channel.peer.set_option(boost::asio::socket_base::linger(true, 0));
    channel.peer.close(); // reset: the next writes fail
    runUntil(
        channel.io, [] { return false; }, std::chrono::milliseconds(50));
    // A write may still be accepted before the reset is noticed, so small messages are sent until
    // the failure arrives or the time is up.
    for (const auto end = std::chrono::steady_clock::now() + kLoadedWait;
         channel.failures.empty() && std::chrono::steady_clock::now() < end;) {
        channel.writer->send(message(100, 0));
        runUntil(
            channel.io, [&] { return !channel.failures.empty(); }, std::chrono::milliseconds(200));
    }
    ASSERT_EQ(channel.failures.size(), 1u);
    // The error must come from the socket and not from a full queue.
    EXPECT_NE(channel.failures[0], boost::asio::error::no_buffer_space);
}

// Closing on purpose is no error: the 2000 waiting bytes are given up, later sends return 0, and
// the failure callback stays silent even after the loop has run.
TEST(ControlChannelWriter, CloseDropsTheQueueWithoutAFailure)
{
    Channel channel(3000);
    channel.writer->send(message(2000, 0));
    channel.writer->close();
    EXPECT_EQ(channel.writer->send(message(10, 0)), 0u);
    runUntil(
        channel.io, [] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(channel.failures.empty());
}

} // namespace
} // namespace kvtest
