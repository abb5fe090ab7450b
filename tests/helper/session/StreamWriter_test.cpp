// The ordered, gathered writer of the stream outputs: against a scripted socket that takes what
// each row says (all, one byte, a piece cut inside a buffer), and on a real loopback connection
// through the direct TCP output, where writes, short sends and the half-close interleave.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "helper/session/RecordingSession.h"
#include "session/LocalTcp.h"
#include "session/StreamWriter.h"

namespace {

using kvproxy::BufferPtr;
using kvproxy::StreamWriter;
using kvtest::bufferOf;

// A socket the test completes by hand: each write is recorded and waits for complete().
struct ScriptedSink : StreamWriter::Sink {
    void writeGathered(StreamWriter::Buffers buffers) override
    {
        ++writes;
        maxGathered = std::max(maxGathered, buffers.size());
        pending.clear();
        for (const auto& buffer : buffers) {
            const auto* bytes = static_cast<const uint8_t*>(buffer.data());
            pending.insert(pending.end(), bytes, bytes + buffer.size());
        }
        writing = true;
    }
    void bufferWritten(const BufferPtr&, size_t total) override { announced.push_back(total); }
    void writeFailed(const boost::system::error_code& error) override { failures.push_back(error); }
    void writesDrained() override { ++drains; }
    void roomAgain() override { ++rooms; }

    // The socket takes `bytes` of the write under way (at most all of it).
    void complete(StreamWriter& writer, size_t bytes)
    {
        bytes = std::min(bytes, pending.size());
        wire.insert(wire.end(), pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(bytes));
        writing = false;
        writer.onWritten({}, bytes);
    }

    int writes = 0;
    size_t maxGathered = 0;
    bool writing = false;
    std::vector<uint8_t> pending;
    std::vector<uint8_t> wire;
    std::vector<size_t> announced;
    std::vector<boost::system::error_code> failures;
    int drains = 0;
    int rooms = 0;
};

std::vector<uint8_t> pattern(size_t size, size_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>((seed * 131 + i * 7) & 0xFF);
    }
    return bytes;
}

struct TakeRow {
    const char* name;
    // How much of a write of `offered` bytes the socket takes, given the write's number.
    std::function<size_t(size_t offered, int write)> take;
};

class StreamWriterTakes : public ::testing::TestWithParam<TakeRow> {};

// 150 buffers (more than one write gathers), pushed in bursts between completions, behind a header
// that is not announced: the wire carries them in order, every buffer is announced once with its
// size, each write takes all that was queued (up to the gather limit) and the drain comes last.
TEST_P(StreamWriterTakes, EveryByteInOrderWhateverTheSocketTakes)
{
    ScriptedSink sink;
    StreamWriter writer(sink);
    std::vector<uint8_t> expected = pattern(14, 999);
    writer.push(bufferOf(expected), false);
    std::vector<size_t> sizes;
    std::mt19937 random(7);
    size_t next = 0;
    int completions = 0;
    while (next < 150 || sink.writing) {
        const size_t burst = next < 150 ? 1 + random() % 9 : 0;
        for (size_t i = 0; i < burst && next < 150; ++i, ++next) {
            const auto bytes = pattern(1 + random() % 3000, next);
            expected.insert(expected.end(), bytes.begin(), bytes.end());
            sizes.push_back(bytes.size());
            writer.push(bufferOf(bytes));
        }
        if (sink.writing) {
            sink.complete(writer, GetParam().take(sink.pending.size(), completions++));
        }
        ASSERT_LT(completions, 1000000); // one byte a write takes some 230,000
    }
    EXPECT_EQ(sink.wire, expected);
    EXPECT_EQ(sink.announced, sizes);
    EXPECT_LE(sink.maxGathered, StreamWriter::kMaxGather);
    EXPECT_GT(sink.maxGathered, 1u);
    EXPECT_TRUE(writer.empty());
    EXPECT_GE(sink.drains, 1);
    EXPECT_TRUE(sink.failures.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Takes, StreamWriterTakes,
    ::testing::Values(
        TakeRow{"All", [](size_t offered, int) { return offered; }},
        TakeRow{"OneByte", [](size_t, int) { return size_t{1}; }},
        TakeRow{"HalfThenAll", [](size_t offered, int write) { return write % 2 ? offered : offered / 2 + 1; }},
        TakeRow{"PrimeSlices", [](size_t, int write) { return size_t{997} + static_cast<size_t>(write % 5); }}),
    [](const ::testing::TestParamInfo<TakeRow>& info) { return std::string(info.param.name); });

TEST(StreamWriter, AFailedWriteEmptiesTheQueueAndAClearedOneIsIgnored)
{
    ScriptedSink sink;
    StreamWriter writer(sink);
    writer.push(bufferOf(pattern(100, 1)));
    writer.push(bufferOf(pattern(100, 2)));
    writer.onWritten(make_error_code(boost::asio::error::connection_reset), 0);
    ASSERT_EQ(sink.failures.size(), 1u);
    EXPECT_TRUE(writer.empty());
    EXPECT_TRUE(sink.announced.empty());
    EXPECT_EQ(sink.drains, 0);

    // Cleared while a write is under way: its result is not the new queue's, which waits for it.
    // The socket may still read the cleared write's bytes until then: its buffer stays alive.
    ScriptedSink second;
    StreamWriter cleared(second);
    const BufferPtr inFlight = bufferOf(pattern(100, 3));
    cleared.push(inFlight);
    cleared.clear();
    EXPECT_EQ(inFlight->useCount(), 2) << "the buffer under way went with the queue";
    cleared.push(bufferOf(pattern(50, 4)));
    EXPECT_EQ(second.writes, 1);
    second.complete(cleared, 100);
    EXPECT_EQ(inFlight->useCount(), 1);
    EXPECT_TRUE(second.announced.empty());
    ASSERT_EQ(second.writes, 2);
    EXPECT_EQ(second.pending, pattern(50, 4));
    // A write that takes nothing without an error is a broken stream, not a loop.
    cleared.onWritten({}, 0);
    EXPECT_EQ(second.failures.size(), 1u);
}

// A socket that takes nothing for a while: the queue takes buffers until it holds the limit, then
// refuses; the owner hears once that there is room again, only after a refusal and only once the
// queue is below the limit.
TEST(StreamWriter, AFullQueueRefusesUntilItHasRoomAgain)
{
    ScriptedSink sink;
    StreamWriter writer(sink);
    const size_t size = 3000;
    size_t pushed = 0;
    while (writer.admits()) {
        writer.push(bufferOf(pattern(size, pushed)));
        ++pushed;
        ASSERT_LT(pushed * size, 100 * StreamWriter::kQueueLimit) << "the queue takes without end";
    }
    EXPECT_GE(writer.queuedBytes(), StreamWriter::kQueueLimit);
    EXPECT_LT(writer.queuedBytes(), StreamWriter::kQueueLimit + size);
    EXPECT_EQ(writer.queuedBytes(), pushed * size);
    EXPECT_FALSE(writer.admits());
    // The socket takes a little: still full, nobody told.
    sink.complete(writer, 10);
    EXPECT_EQ(sink.rooms, 0);
    EXPECT_EQ(writer.queuedBytes(), pushed * size - 10);
    // Now enough to go below the limit: told once.
    sink.complete(writer, 4 * size);
    EXPECT_LT(writer.queuedBytes(), StreamWriter::kQueueLimit);
    EXPECT_EQ(sink.rooms, 1);
    EXPECT_TRUE(writer.admits());
    while (sink.writing) {
        sink.complete(writer, sink.pending.size());
    }
    EXPECT_EQ(sink.rooms, 1) << "room is told after a refusal only";
    EXPECT_EQ(writer.queuedBytes(), 0u);
    EXPECT_EQ(sink.wire.size(), pushed * size);
    // A cleared queue starts empty.
    writer.push(bufferOf(pattern(size, 0)));
    writer.clear();
    EXPECT_EQ(writer.queuedBytes(), 0u);
}

// The direct TCP output on loopback against a reader with a small window that reads in small bites
// while the client's buffers keep coming (more than the output queues: it refuses while it holds
// its bound, and asks for the input again once it has room), then the client's end: the
// destination reads every byte in order and then the end of the stream, and the output reported
// each buffer once, in order.
TEST(StreamWriter, LoopbackStreamKeepsOrderAcrossShortSendsAndEndsWithTheFin)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    const int small = 4096;
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    boost::asio::io_context io;
    auto session = std::make_shared<kvtest::RecordingSession>();
    auto output = std::make_shared<kvproxy::LocalTcp>();
    output->setSession(session);
    session->output = output;
    output->init(io, kvproxy::EndPointAdapter(INADDR_LOOPBACK, ntohs(address.sin_port), 6, "local", 0, 0), {});
    ASSERT_TRUE(kvtest::runUntil(io, [&] { return session->inputStarts == 1; }));
    // A small send buffer too: the kernel holds little, so the output's own queue fills.
    setsockopt(output->nativeHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    const int peer = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);

    std::vector<uint8_t> expected;
    std::vector<size_t> sizes;
    std::vector<uint8_t> received;
    bool ended = false;
    auto readSome = [&](size_t most) {
        std::vector<uint8_t> chunk(most);
        const ssize_t n = recv(peer, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n > 0) {
            received.insert(received.end(), chunk.begin(), chunk.begin() + n);
        } else if (n == 0) {
            ended = true;
        }
    };
    std::mt19937 random(11);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int refusals = 0;
    for (size_t i = 0; i < 400; ++i) {
        const auto bytes = pattern(1 + random() % 12000, i);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        sizes.push_back(bytes.size());
        const BufferPtr buffer = bufferOf(bytes);
        while (output->sendMsg(buffer, nullptr) == 0) {
            // Refused: the destination is behind by a queue's worth. The input keeps the buffer
            // and offers it again once the output says it has room.
            ++refusals;
            const int starts = session->inputStarts;
            while (session->inputStarts == starts) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the output never had room again";
                io.restart();
                io.run_one_for(std::chrono::milliseconds(1));
                readSome(65536);
            }
        }
        ASSERT_LE(output->queuedBytes(), kvproxy::StreamWriter::kQueueLimit + bytes.size());
        if (i % 7 == 0) {
            io.restart();
            io.poll();
            readSome(1 + random() % 3000);
        }
    }
    output->finishUpload();
    // The reader takes what came after each event of the loop, so the small window is refilled at
    // once rather than once per time slice.
    EXPECT_GT(refusals, 0) << "the reader kept up: the bound was never met";
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        io.restart();
        io.run_one_for(std::chrono::milliseconds(1));
        readSome(65536);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
    EXPECT_EQ(session->sentTotals, sizes);
    EXPECT_EQ(session->cancels, 0);
    close(peer);
    close(listener);
    output->close();
}

} // namespace
