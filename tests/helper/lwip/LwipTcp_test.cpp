// The gateway's TCP transport on a connection of the stack, with the packet-level peer playing the
// application and its clock: an application that stops reading for 61 seconds loses the
// connection (a RST, and the flow's session is cancelled); 60 seconds are not enough. And what
// the transport reads in the application's bytes: the host name of the first request, also once
// the wait for it ran out, and the Host of every request it rewrites, each step with its line. A
// rewritten connection opens its window only as the output confirms the rewritten bytes, as any
// other does: an output that takes but does not get rid of the bytes closes the window.
#include "lwip/LwipTcp.h"

#include <boost/asio/io_context.hpp>

#include <cstdio>

#include "helper/http/TlsHelloBytes.h"
#include "helper/lwip/TcpTestSegments.h"
#include "helper/session/RecordingSession.h"
#include "support/LogCapture.h"
#include "support/RunUntil.h"

namespace kvtest {
namespace {

class LwipTcpTest : public TcpSegmentsTest {
protected:
    // What the transport left posted on its loop (a halted wait's end, a close) holds the transport,
    // which holds the loop: the loop finishes it, as the engine's does, or neither is ever freed.
    void TearDown() override
    {
        m_io->restart();
        m_io->poll();
        TcpSegmentsTest::TearDown();
    }

    // Moves the peer's clock by `ms` in timer steps, running what the transport posted after each.
    void advance(uint32_t ms)
    {
        for (uint32_t done = 0; done < ms; done += TcpTestPeer::kTimerMs) {
            m_peer->advance(TcpTestPeer::kTimerMs);
            m_io->restart();
            m_io->poll();
        }
    }

    // The transport, of divert type `divert` and rewriting each request's Host to `host` when it is
    // not empty, on the peer's connection `flow`, handing what it reads to `session`; none when the
    // connection did not open.
    std::shared_ptr<kvproxy::LwipTcp> transport(TcpPeerFlow& flow, const std::shared_ptr<kvproxy::Session>& session,
                                                const char* divert, const char* host)
    {
        struct tcp_pcb* pcb = open(flow);
        if (pcb == nullptr) {
            return nullptr;
        }
        auto tcp = std::make_shared<kvproxy::LwipTcp>(m_io, pcb, divert, host);
        tcp->setSession(session);
        return tcp;
    }

    std::shared_ptr<boost::asio::io_context> m_io = std::make_shared<boost::asio::io_context>();
};

bool anyReset(const std::vector<TcpSegment>& segs)
{
    return std::any_of(segs.begin(), segs.end(), [](const TcpSegment& s) { return (s.flags & TCP_RST) != 0; });
}

TEST_F(LwipTcpTest, AnApplicationThatReadsNothingFor61SecondsIsCutOff)
{
    TcpPeerFlow flow(*m_peer, 53000);
    auto session = std::make_shared<RecordingSession>();
    auto tcp = transport(flow, session, "tunnel", "");
    ASSERT_NE(tcp, nullptr);
    struct tcp_pcb* pcb = m_accepted; // the connection's block, whose send buffer the test fills

    // The send buffer is full but for 1000 bytes, and the application acknowledges nothing: of
    // 5000 bytes the rest waits, and the next try (the poll, within a second) finds no room.
    while (tcp_sndbuf(pcb) > 1000) {
        ASSERT_EQ(write(pcb, pattern(std::min<size_t>(tcp_sndbuf(pcb) - 1000, 60000))), ERR_OK);
    }
    EXPECT_EQ(tcp->sendMsg(bufferOf(pattern(5000)), nullptr), 1000u);
    flow.take();
    const uint32_t start = m_peer->nowMs();
    advance(61000);
    EXPECT_FALSE(anyReset(flow.take())) << "cut off before 61 seconds without room";
    EXPECT_EQ(session->cancels, 0);

    advance(2000);
    EXPECT_TRUE(anyReset(flow.take())) << "still open " << m_peer->nowMs() - start << " ms after the write";
    EXPECT_EQ(session->cancels, 1);
    tcp->shutdown();
}

// A session whose output takes everything its input hands up.
class TakingSession : public RecordingSession {
public:
    size_t sendToOutput(const kvproxy::BufferPtr& buffer, const std::shared_ptr<kvproxy::EndPointAdapter>&) override
    {
        taken.append(reinterpret_cast<const char*>(buffer->data()), buffer->size());
        return buffer->size();
    }
    std::string taken;
};

struct Asked {
    std::string host;
    std::string protocol;
};

Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

std::string pointerText(const void* pointer)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%p", pointer);
    return text;
}

class LwipTcpFirstBytes : public LwipTcpTest {
protected:
    // The transport as the gateway's name-based intake makes it: it waits for its first bytes;
    // when it asks for its session, the session binds it and reads what it holds.
    // None when the peer's connection `flow` did not open.
    std::shared_ptr<kvproxy::LwipTcp> waiting(TcpPeerFlow& flow)
    {
        struct tcp_pcb* pcb = open(flow);
        if (pcb == nullptr) {
            return nullptr;
        }
        auto tcp = std::make_shared<kvproxy::LwipTcp>(m_io, pcb, "local", "");
        tcp->setTcpSessionCallback(
            [this](const std::string& host, const std::string& protocol, std::shared_ptr<kvproxy::LwipTcp> self) {
                m_asked.push_back(Asked{host, protocol});
                self->setSession(m_session);
                self->startRead();
            });
        tcp->setShouldResolveFirst(true);
        return tcp;
    }

    // The first-bytes lines, with this transport's address written as "P".
    std::vector<std::string> firstBytesLines(const kvtest::LogCapture& capture, const void* tcp) const
    {
        const std::string pointer = pointerText(tcp);
        std::vector<std::string> lines;
        for (std::string line : capture.messages()) {
            if (line.rfind("The buffer", 0) != 0 && line.rfind("Re-read", 0) != 0 && line.rfind("This step", 0) != 0) {
                continue;
            }
            for (size_t at = line.find(pointer); at != std::string::npos; at = line.find(pointer)) {
                line.replace(at, pointer.size(), "P");
            }
            lines.push_back(line);
        }
        return lines;
    }

    std::shared_ptr<TakingSession> m_session = std::make_shared<TakingSession>();
    std::vector<Asked> m_asked;
};

// Once the wait for the first bytes ran out, the session was asked for with what was known (no
// host); the request is still read to its end: the bytes that come meanwhile go on at once, and
// when the request is whole its host is known and the line says the held bytes went on.
TEST_F(LwipTcpFirstBytes, AfterTheWaitRanOutTheRequestIsStillReadToItsEnd)
{
    TcpPeerFlow flow(*m_peer, 53001);
    std::shared_ptr<kvproxy::LwipTcp> tcp = waiting(flow);
    ASSERT_NE(tcp, nullptr);
    kvtest::LogCapture capture;
    flow.sendData(bytesOf("GET /a HTTP/1.1\r\nHo"));
    EXPECT_TRUE(m_asked.empty());
    ASSERT_TRUE(kvtest::runUntil(*m_io, [&] { return !m_asked.empty(); })) << "the wait never ran out";
    EXPECT_EQ(m_asked[0].host, "");
    EXPECT_EQ(m_asked[0].protocol, "");
    EXPECT_EQ(m_session->taken, "GET /a HTTP/1.1\r\nHo");

    flow.sendData(bytesOf("st: al"));
    EXPECT_EQ(m_session->taken, "GET /a HTTP/1.1\r\nHost: al") << "held back while the request is not whole";
    EXPECT_EQ(tcp->host(), "");
    flow.sendData(bytesOf("pha:8080\r\n\r\n"));
    EXPECT_EQ(m_session->taken, "GET /a HTTP/1.1\r\nHost: alpha:8080\r\n\r\n");
    EXPECT_EQ(tcp->host(), "alpha");
    EXPECT_EQ(m_asked.size(), 1U) << "the session was asked for twice";
    char flushed[128];
    std::snprintf(flushed, sizeof(flushed),
                  "This step indicates that the session has been created. Need to send the first receive buffer. %x",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(tcp.get())));
    EXPECT_EQ(capture.count(flushed), 1U) << capture.text();

    // Read whole, later bytes go straight on and are not read for a host any more.
    capture.clear();
    flow.sendData(bytesOf("GET /b HTTP/1.1\r\nHost: other\r\n\r\n"));
    EXPECT_EQ(tcp->host(), "alpha");
    EXPECT_TRUE(firstBytesLines(capture, tcp.get()).empty()) << capture.text();
    tcp->shutdown();
}

struct FirstBytesCase {
    const char* name;
    std::vector<std::string> segments;
    Asked asked;
    std::vector<std::string> lines; // "P" for the transport's address
};

class FirstBytesLines : public LwipTcpFirstBytes, public ::testing::WithParamInterface<FirstBytesCase> {};

// Each segment read for the host leaves the lines of what it was found to be, and the session is
// asked for once, with the host and the protocol.
TEST_P(FirstBytesLines, SayWhatEachSegmentWas)
{
    TcpPeerFlow flow(*m_peer, 53002);
    std::shared_ptr<kvproxy::LwipTcp> tcp = waiting(flow);
    ASSERT_NE(tcp, nullptr);
    kvtest::LogCapture capture;
    std::string sent;
    for (const std::string& segment : GetParam().segments) {
        flow.sendData(bytesOf(segment));
        sent += segment;
    }
    ASSERT_EQ(m_asked.size(), 1U);
    EXPECT_EQ(m_asked[0].host, GetParam().asked.host);
    EXPECT_EQ(m_asked[0].protocol, GetParam().asked.protocol);
    EXPECT_EQ(m_session->taken, sent);
    EXPECT_EQ(firstBytesLines(capture, tcp.get()), GetParam().lines) << capture.text();
    tcp->shutdown();
}

const std::string kHello = clientHello("beta.test");

INSTANTIATE_TEST_SUITE_P(
    LwipTcp, FirstBytesLines,
    ::testing::Values(
        FirstBytesCase{"httpWhole",
                       {"GET / HTTP/1.1\r\nHost: alpha:8080\r\n\r\n"},
                       {"alpha", "http"},
                       {"The buffer is a http request and resolved completely, the host is alpha, this is P",
                        "The buffer has been resolved, will create tcp session. this is P"}},
        FirstBytesCase{"httpSplit",
                       {"GET / HTTP/1.1\r\nHo", "st: alpha\r\n\r\n"},
                       {"alpha", "http"},
                       {"The buffer is a http request and not resolve completely, the host may be . this is P",
                        "Re-read the packets if not resolved, this is P",
                        "The buffer is a http request and resolved completely, the host is alpha, this is P",
                        "The buffer has been resolved, will create tcp session. this is P"}},
        FirstBytesCase{"httpWithoutHost",
                       {"GET / HTTP/1.1\r\nAccept: */*\r\n\r\n"},
                       {"", ""},
                       {"The buffer is a http request and resolved completely, the host is , this is P",
                        "The buffer has been resolved, will create tcp session. this is P"}},
        FirstBytesCase{
            "tlsSplit",
            {kHello.substr(0, 30), kHello.substr(30)},
            {"beta.test", "tls"},
            {"The buffer is not a http request, will be resolved with tls. this is P",
             "The buffer is a tls client hello request and not be resolved completely, the sni may be .",
             "Re-read the packets if not resolved, this is P",
             "The buffer is not a http request, will be resolved with tls. this is P",
             "The buffer is a tls client hello request and resolved completely, the sni is beta.test. this is P",
             "The buffer has been resolved, will create tcp session. this is P"}},
        FirstBytesCase{"neither",
                       {std::string("\x01\x02 binary", 9)},
                       {"", ""},
                       {"The buffer is not a http request, will be resolved with tls. this is P",
                        "The buffer has been resolved, will create tcp session. this is P"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Host rewriting reads every request of the connection: each parse, each request made whole and
// the bytes behind it, the Host replaced, and what is no request, each with its line; the host
// the client asked for goes on in the query as it wrote it.
TEST_F(LwipTcpTest, RewritingSaysWhatEachParseFound)
{
    TcpPeerFlow flow(*m_peer, 53003);
    auto session = std::make_shared<TakingSession>();
    auto tcp = transport(flow, session, "local", "beta");
    ASSERT_NE(tcp, nullptr);
    kvtest::LogCapture capture;
    const std::string first = "GET /1 HTTP/1.1\r\nHost: a:8080\r\n\r\n";
    const std::string second = "GET /2 HTTP/1.1\r\nHo";
    flow.sendData(bytesOf(first + second));
    flow.sendData(bytesOf("st: b\r\n\r\n"));
    flow.sendData(bytesOf("\x01 no request"));
    EXPECT_EQ(session->taken, "GET /1?host=a:8080 HTTP/1.1\r\nHost: beta\r\n\r\n"
                              "GET /2?host=b HTTP/1.1\r\nHost: beta\r\n\r\n\x01 no request");
    const size_t firstSize = first.size();
    const size_t rest = second.size();
    const std::vector<std::string> expected = {
        "http parse result:0 parsedLength:" + std::to_string(firstSize) +
            " buffer size:" + std::to_string(firstSize + rest),
        "http parse to request complete, parsedLength:" + std::to_string(firstSize),
        "find http header for Host:a:8080 will replace to:beta",
        "after parse completed request, and remaining bytes:" + std::to_string(rest) + " need to continue parsing.",
        "http parse result:1 parsedLength:" + std::to_string(rest + 1) + " buffer size:" + std::to_string(rest),
        "parsed inCompleted!",
        "has half request object, need to parse with the half request.",
        "http parse result:0 parsedLength:9 buffer size:9",
        "http parse to request complete, parsedLength:9",
        "find http header for Host:b will replace to:beta",
        "http parse result:2 parsedLength:1 buffer size:12",
        "parsed error!",
    };
    std::vector<std::string> lines;
    for (const std::string& line : capture.messages()) {
        if (line.find("pars") != std::string::npos || line.find("Host:") != std::string::npos) {
            lines.push_back(line);
        }
    }
    EXPECT_EQ(lines, expected) << capture.text();
    tcp->shutdown();
}

// The output takes everything and confirms it only when the test says so. The window the
// connection announces shrinks by every byte the application sent, the bytes the rewriter holds
// (an incomplete request) included, and opens again by the bytes whose rewritten form the output
// confirmed, request by request, whatever their rewritten length. An incomplete request at the
// client's end goes up unchanged.
TEST_F(LwipTcpTest, ARewrittenConnectionOpensItsWindowOnlyAsTheOutputConfirms)
{
    TcpPeerFlow flow(*m_peer, 53004);
    auto session = std::make_shared<TakingSession>();
    auto tcp = transport(flow, session, "local", "beta");
    ASSERT_NE(tcp, nullptr);
    struct tcp_pcb* pcb = m_accepted;
    const uint32_t full = pcb->rcv_wnd;
    const std::string first = "POST /1 HTTP/1.1\r\nHost: a\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'x');
    const std::string second = "GET /2 HTTP/1.1\r\nHo";
    flow.sendData(bytesOf(first));
    flow.sendData(bytesOf(second));
    m_io->restart();
    m_io->poll();
    const size_t firstOut = session->taken.size();
    ASSERT_GT(firstOut, first.size()) << "the first request was not rewritten: " << session->taken.substr(0, 80);
    EXPECT_EQ(pcb->rcv_wnd, full - first.size() - second.size())
        << "the window was given back before the output confirmed anything";
    // A part of the first request's rewritten bytes: nothing opens yet.
    tcp->sent(firstOut - 1, nullptr);
    EXPECT_EQ(pcb->rcv_wnd, full - first.size() - second.size());
    // Its last byte: the first request's bytes open the window; the held ones stay taken.
    tcp->sent(1, nullptr);
    EXPECT_EQ(pcb->rcv_wnd, full - second.size());
    // The second request completes: its bytes, the held ones with them, open once confirmed.
    flow.sendData(bytesOf("st: b\r\n\r\n"));
    m_io->restart();
    m_io->poll();
    const size_t secondOut = session->taken.size() - firstOut;
    ASSERT_GT(secondOut, 0u);
    EXPECT_EQ(pcb->rcv_wnd, full - second.size() - 9);
    tcp->sent(secondOut, nullptr);
    EXPECT_EQ(pcb->rcv_wnd, full);
    // A request the client's end cuts short is not lost: its bytes go up as they came.
    flow.sendData(bytesOf("GET /3 HTTP/1.1\r\nHo"));
    flow.sendFin();
    m_io->restart();
    m_io->poll();
    EXPECT_EQ(session->taken.substr(firstOut + secondOut), "GET /3 HTTP/1.1\r\nHo");
    tcp->shutdown();
}

} // namespace
} // namespace kvtest
