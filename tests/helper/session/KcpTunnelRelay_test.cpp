// A UDP tunnel in KCP mode against the test relay's KCP peer, through the impairing hop: the
// connect frame with option 11 registers the flow on the raw socket, then every datagram of the
// flow is a KCP message behind the per-datagram header. Under loss, reordering and duplication the
// messages come back intact and in order, and the relay's duplication command reaches our core.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "kcp/ikcp.h"
#include "session/DatagramHeader.h"
#include "session/RelayConnectHeader.h"
#include "session/RelayDatagramReader.h"
#include "support/EchoServers.h"
#include "support/Eventually.h"
#include "support/ImpairHop.h"
#include "support/TestRelay.h"

namespace {

using namespace kvproxy::relay;

// Serves as both the session id in the connect frame and the KCP conversation number, because KCP
// rejects segments whose conversation number differs from its own.
constexpr uint32_t kSessionId = 0x0BADCAFE;

// KCP takes a 32-bit millisecond clock and compares times by their difference, so the truncation
// may wrap; the steady clock keeps system time changes from disturbing its timers.
uint32_t nowMs()
{
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// KCP calls this for each datagram it wants sent; user is the descriptor pointer given to
// ikcp_create. A failed send is ignored because it looks like a lost datagram, which KCP
// retransmits.
int output(const char* buffer, int length, ikcpcb*, void* user)
{
    (void)!::send(*static_cast<int*>(user), buffer, static_cast<size_t>(length), 0);
    return 0;
}

struct KcpCase {
    const char* name;
    // Given to the relay as its kcp_dup switch, and expected back from ikcp_getdup on our side at
    // the end.
    int relayDup;
    kvtest::ImpairSettings impair;
};

class KcpTunnelAgainstRelay : public testing::TestWithParam<KcpCase> {};

TEST_P(KcpTunnelAgainstRelay, MessagesComeBackWholeAndInOrder)
{
    const KcpCase& c = GetParam();
    kvtest::TestRelayOptions options;
    options.switches = {"kcp_dup=" + std::to_string(c.relayDup)};
    kvtest::TestRelay relay(options);
    kvtest::UdpEchoServer target;
    kvtest::ImpairHop hop(relay.udpDataPorts[0], c.impair);
    ASSERT_NE(hop.port(), 0);

    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(hop.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Also true when the socket has a pending error, so the recv calls below turn a negative
    // result into an empty datagram.
    auto readable = [&](int ms) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, ms) == 1;
    };

    // Register on the raw socket, once a second as the tunnel does (faster here), until accepted.
    ConnectFields fields;
    fields.sessionId = kSessionId;
    // Each option is a type, a length and a value: KCP gets the one byte 1, the MTU gets two
    // bytes, 0x0578 = 1400, the same value ikcp_setmtu receives below.
    const std::vector<uint8_t> kcpOption = {kOptKcp, 1, 1, kOptMtu, 2, 0x05, 0x78};
    fields.options = kcpOption;
    std::vector<uint8_t> frame(128);
    frame.resize(*writeConnectHeader(fields, frame));
    bool accepted = false;
    // The hop may drop the frame or its reply, so every round sends the frame again and then reads
    // replies until one accepts or 100 ms pass in silence.
    for (const auto end = std::chrono::steady_clock::now() + kvtest::kLoadedWait;
         !accepted && std::chrono::steady_clock::now() < end;) {
        (void)!::send(fd, frame.data(), frame.size(), 0);
        while (!accepted && readable(100)) {
            uint8_t buffer[64];
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            const auto control = readControlDatagram(Bytes(buffer, n > 0 ? static_cast<size_t>(n) : 0));
            accepted = control && control->code == kReplyAccepted;
        }
    }
    ASSERT_TRUE(accepted);

    ikcpcb* kcp = ikcp_create(kSessionId, &fd);
    ikcp_setoutput(kcp, output);
    ikcp_setmtu(kcp, 1400);
    // No-delay mode with a requested 3 ms interval, fast resend after one skipped acknowledgement,
    // and no congestion window, so losses are repaired quickly.
    ikcp_nodelay(kcp, 1, 3, 1, 1);

    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> message(datagramHeaderSize(false));
        DatagramHeader h;
        h.address.port = target.port();
        h.address.bytes = {127, 0, 0, 1};
        writeDatagramHeader(h, message);
        // Sizes run from 200 bytes up to 3110 (i = 30: 2910 + 200), then wrap to 207 at i = 31, so
        // some messages fit one datagram and others must be fragmented.
        std::vector<uint8_t> payload(200 + static_cast<size_t>(i) * 97 % 3000);
        for (size_t k = 0; k < payload.size(); ++k) {
            payload[k] = static_cast<uint8_t>(i * 13 + k);
        }
        message.insert(message.end(), payload.begin(), payload.end());
        ASSERT_EQ(ikcp_send(kcp, reinterpret_cast<const char*>(message.data()), static_cast<int>(message.size())), 0);
        // Only the payload is kept, since the reader strips the header from what comes back.
        sent.push_back(payload);
    }
    ikcp_flush(kcp);

    RelayDatagramReader reader;
    std::vector<std::vector<uint8_t>> received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<uint8_t> buffer(largestDatagram(1400));
    std::vector<char> message(70000);
    while (received.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
        if (readable(3)) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            const Bytes datagram(buffer.data(), n > 0 ? static_cast<size_t>(n) : 0);
            if (!readControlDatagram(datagram)) { // repeated accepts travel raw
                ikcp_input(kcp, reinterpret_cast<const char*>(datagram.data()), static_cast<long>(datagram.size()));
            }
        }
        // Runs on every pass, even when nothing arrived, because acknowledgements and
        // retransmissions only go out from here; the 3 ms poll keeps the passes frequent.
        ikcp_update(kcp, nowMs());
        int length;
        // One datagram can fill a gap and complete several messages, so drain until ikcp_recv
        // returns a negative value.
        while ((length = ikcp_recv(kcp, message.data(), static_cast<int>(message.size()))) > 0) {
            const DatagramEvent event = reader.read(
                Bytes(reinterpret_cast<const uint8_t*>(message.data()), static_cast<size_t>(length)), false);
            ASSERT_EQ(event.kind, DatagramEvent::Kind::Deliver);
            EXPECT_EQ(event.source.port, target.port());
            received.emplace_back(event.payload.begin(), event.payload.end());
        }
    }
    // A timeout shows up here as a short count, and stopping on it keeps the indexing below in
    // range.
    ASSERT_EQ(received.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_TRUE(received[i] == sent[i]) << "message " << i << " of " << received[i].size() << " bytes";
    }
    // The relay's peer announced its count; our core adopted it.
    EXPECT_EQ(ikcp_getdup(kcp), c.relayDup);
    // Counts messages, not datagrams: retransmitted or duplicated segments must not raise it above
    // the 40 sent.
    EXPECT_EQ(relay.counter("kcp_messages_in"), 40);
    // Proves the hop really dropped something, so a lossy case cannot pass on an undisturbed path.
    if (c.impair.loss > 0) {
        EXPECT_GT(hop.counter("up_dropped") + hop.counter("down_dropped"), 0);
    }
    ikcp_release(kcp);
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Cases, KcpTunnelAgainstRelay,
                         testing::Values(KcpCase{"clean", 1, {}}, KcpCase{"loss_10_percent", 1, {0.1, 0, 0, 0, 0, 3}},
                                         KcpCase{"loss_reorder_duplicate_dup2", 2, {0.1, 0, 0, 0.05, 0.05, 4}}),
                         [](const testing::TestParamInfo<KcpCase>& info) { return std::string(info.param.name); });

} // namespace
