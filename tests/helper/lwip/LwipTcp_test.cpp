// The gateway's TCP transport on a connection of the stack, with the packet-level peer playing the
// application and its clock: an application that stops reading for 61 seconds loses the
// connection (a RST, and the flow's session is cancelled); 60 seconds are not enough.
#include "lwip/LwipTcp.h"

#include <boost/asio/io_context.hpp>

#include "helper/lwip/TcpTestSegments.h"
#include "helper/session/RecordingSession.h"

namespace kvtest {
namespace {

class LwipTcpTest : public TcpSegmentsTest {
protected:
    // Moves the peer's clock by `ms` in timer steps, running what the transport posted after each.
    void advance(uint32_t ms)
    {
        for (uint32_t done = 0; done < ms; done += TcpTestPeer::kTimerMs) {
            m_peer->advance(TcpTestPeer::kTimerMs);
            m_io->restart();
            m_io->poll();
        }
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
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    auto session = std::make_shared<RecordingSession>();
    auto tcp = std::make_shared<kvproxy::LwipTcp>(m_io, pcb, "tunnel", "");
    tcp->setSession(session);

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

} // namespace
} // namespace kvtest
