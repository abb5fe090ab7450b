// The UDP and the ICMP relay tunnel share their code but not their log lines: each kind writes its
// own. A loopback socket of the test's own stands for the relay (its datagrams are written here by
// hand); each step does one thing the lines are about and waits for its event.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "common/OptionInfo.h"
#include "helper/session/RecordingSession.h"
#include "session/RelayDatagramTunnel.h"
#include "support/LogCapture.h"
#include "support/RunUntil.h"

namespace kvtest {
namespace {

using kvproxy::BufferPtr;
using kvproxy::EndPointAdapter;

// A UDP socket on loopback: the relay the tunnel registers with.
class FakeRelay {
public:
    FakeRelay()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)), 0);
        socklen_t length = sizeof(local);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length);
        m_port = ntohs(local.sin_port);
    }
    ~FakeRelay() { ::close(m_fd); }

    uint16_t port() const { return m_port; }

    // The next datagram from the tunnel (empty when none is waiting); keeps its sender.
    std::vector<uint8_t> take()
    {
        std::vector<uint8_t> bytes(65536);
        socklen_t length = sizeof(m_peer);
        const ssize_t n =
            ::recvfrom(m_fd, bytes.data(), bytes.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&m_peer), &length);
        bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return bytes;
    }

    void send(const std::vector<uint8_t>& bytes)
    {
        ASSERT_EQ(
            ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&m_peer), sizeof(m_peer)),
            static_cast<ssize_t>(bytes.size()));
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
    sockaddr_in m_peer{};
};

// The relay's accept: 5, 0, then twelve bytes (the assigned id in the last four).
const std::vector<uint8_t> kAccept = {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
// A whole datagram from 192.0.2.1 port 9: flags 0, address length 6, group 0, index 0.
const std::vector<uint8_t> kGood = {0, 6, 0, 0, 0, 9, 192, 0, 2, 1, 'o', 'k'};

struct Kind {
    const char* name;
    bool icmp;
    // The lines expected, level first, each step's in order; "" where the kind writes none.
    const char* notRegistered;
    const char* shortDatagram;
    const char* wrongHead;
    const char* switchFlow;
};

class TunnelLines : public ::testing::TestWithParam<Kind> {};

TEST_P(TunnelLines, EachKindWritesItsOwnLines)
{
    const Kind& kind = GetParam();
    LogCapture log(kvproxy::FarloLog::Trace);
    auto io = std::make_shared<boost::asio::io_context>();
    FakeRelay relay;
    kvproxy::OptionInfo options;
    EndPointAdapter endpoint(0xC0000201, kind.icmp ? 0 : 9, kind.icmp ? 1 : 17, "tunnel", 0, 0);
    BufferPtr token = bufferOf(std::vector<uint8_t>(12, 7));
    std::shared_ptr<kvproxy::RelayDatagramTunnel> tunnel;
    if (kind.icmp) {
        tunnel = std::make_shared<kvproxy::TunnelICMPV2>(options, endpoint, 1, token, kvproxy::DirectSocketSettings());
    } else {
        tunnel = std::make_shared<kvproxy::TunnelUdp>(options, endpoint, 1, token, 0, kvproxy::DirectSocketSettings());
    }
    auto flow = std::make_shared<RecordingSession>();
    flow->output = tunnel;
    tunnel->setSession(flow);
    tunnel->open(*io, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), relay.port()));

    // Has this step's line been written (and, for a step that writes none, did the good datagram
    // behind it come)?
    auto expectStep = [&](const char* step, const char* line) {
        SCOPED_TRACE(step);
        const size_t delivered = flow->deliveries.size();
        relay.send(kGood);
        ASSERT_TRUE(runUntil(*io, [&] { return flow->deliveries.size() > delivered; })) << log.text();
        if (*line != '\0') {
            EXPECT_NE(log.text().find(std::string(line) + "\n"), std::string::npos) << log.text();
        }
    };

    // Before the accept a datagram from the flow is dropped.
    EXPECT_EQ(tunnel->sendMsg(bufferOf({1, 2, 3}), nullptr), 0u);
    EXPECT_NE(log.text().find(std::string(kind.notRegistered) + "\n"), std::string::npos) << log.text();
    ASSERT_TRUE(runUntil(*io, [&] { return !relay.take().empty(); })); // the connect frame
    relay.send(kAccept);
    ASSERT_TRUE(runUntil(*io, [&] { return tunnel->isRegistered(); }));

    relay.send({0, 6, 0, 0, 0, 9, 192, 0, 2});
    expectStep("nine bytes", kind.shortDatagram);
    relay.send({4, 6, 0, 0, 0, 9, 192, 0, 2, 1, 'x'});
    expectStep("flags 4", kind.wrongHead);

    log.clear();
    tunnel->switchBasicFlow(false);
    if (*kind.switchFlow != '\0') {
        EXPECT_NE(log.text().find(std::string(kind.switchFlow) + std::to_string(relay.port()) + "\n"),
                  std::string::npos)
            << log.text();
    } else {
        EXPECT_EQ(log.text().find("switch basic flow"), std::string::npos) << log.text();
    }
    tunnel->close();

    // No line of the other kind's wording.
    const std::string other = kind.icmp ? "udp buffer" : "icmp";
    EXPECT_EQ(log.text().find(other), std::string::npos) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Kinds, TunnelLines,
                         ::testing::Values(Kind{"udp", false, "[debug] send message failed, udp socket is null 0",
                                                "[debug] recv udp buffer error, size:9", "", ""},
                                           Kind{"icmp", true, "[trace] send icmp message failed, udp socket is null",
                                                "[debug] recv icmp buffer error, size:9",
                                                "[debug] wrong head, size:11, flag:4, headerlen:6",
                                                "[debug] tunnel icmp switch basic flow, remote:127.0.0.1:"}),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvtest
