// The data tunnels' codecs against the test relay's data plane (tests/relay, written apart from
// them) over loopback: TCP tunnels with and without scrambling and with replies in pieces, UDP and
// ICMP tunnels with datagrams larger than the MTU both ways, registration again with the assigned
// id, the DNS port and its tag, the close notices, and the TLS datagram records (pieces, a
// continuation that looks like the reply, a record that is no datagram).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/DatagramHeader.h"
#include "session/RelayConnectHeader.h"
#include "session/RelayDatagramReader.h"
#include "session/StreamScrambler.h"
#include "session/TlsDatagramRecords.h"
#include "support/EchoServers.h"
#include "support/Eventually.h"
#include "support/LoopbackUdpSocket.h"
#include "support/TestCa.h"
#include "support/TestRelay.h"

namespace {

using namespace kvproxy::relay;
using kvtest::TestRelay;
using kvtest::TestRelayOptions;

// The bound of a wait for what is sure to come (kvtest::kLoadedWait).
constexpr int kWaitMs = std::chrono::milliseconds(kvtest::kLoadedWait).count();

// A connected loopback socket that closes itself.
struct Socket {
    // Never throws: a failed socket() leaves fd at -1, connect then fails too, and `connected`
    // stays false. For SOCK_DGRAM connect only fixes the peer, so true there does not mean that
    // somebody listens.
    explicit Socket(int type, uint16_t port) : fd(socket(AF_INET, type | SOCK_CLOEXEC, 0))
    {
        const sockaddr_in address = kvtest::LoopbackUdpSocket::loopback(port);
        connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~Socket() { ::close(fd); }
    // The object owns the descriptor; a copy would close the same number a second time, perhaps
    // after it was given to another socket. Declaring the copies deleted rules out moves as well.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // poll also returns 1 for a hang-up or a socket error, so true promises only that the next
    // recv will not wait, not that it brings bytes.
    bool readable(int ms = kWaitMs) const
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, ms) == 1;
    }
    // A stream socket may take only part of the bytes, hence the loop; on a datagram socket one
    // send is one datagram. The assertion leaves this function only, so the caller carries on
    // after a failure. An empty span sends nothing.
    void sendAll(std::span<const uint8_t> bytes) const
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
            // would end the whole test process.
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            sent += static_cast<size_t>(n);
        }
    }
    // One read of what is there (empty on time-out or end of stream).
    std::vector<uint8_t> receive(int ms = kWaitMs) const
    {
        std::vector<uint8_t> buffer(70000);
        if (!readable(ms)) {
            return {};
        }
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buffer;
    }

    int fd;
    bool connected = false;
};

// The identity shared by the tunnels here: a fixed id and a token of 0, 1, 2 and so on. Callers
// add the destination, options or assigned id before they pass it to header().
ConnectFields session()
{
    ConnectFields fields;
    fields.sessionId = 0x11223344;
    for (size_t i = 0; i < kTokenSize; ++i) {
        fields.token[i] = static_cast<uint8_t>(i);
    }
    return fields;
}

std::vector<uint8_t> header(const ConnectFields& fields)
{
    std::vector<uint8_t> out(512);
    // The 512 bytes are only room to write in; the frame is cut to the length the writer returns,
    // since trailing zeros would go out as part of the stream or datagram.
    out.resize(*writeConnectHeader(fields, out));
    return out;
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        // i * 31 alone repeats every 256 bytes, so swapped blocks could go unseen; i >> 8 shifts
        // each block by one. With seed 7, byte 0 is 7, byte 1 is 38 and byte 256 is 8. The whole
        // pattern repeats after 65536 bytes.
        bytes[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
    }
    return bytes;
}

// --- TCP stream tunnel ---

struct StreamCase {
    const char* name;
    bool scramble;
    // Bytes per piece in which the relay writes its reply; 0 leaves the reply in one piece.
    int replySplit;
    bool replyWithData;
};

class TcpTunnelAgainstRelay : public testing::TestWithParam<StreamCase> {};

TEST_P(TcpTunnelAgainstRelay, CarriesTheStreamBothWays)
{
    const StreamCase& c = GetParam();
    TestRelayOptions options;
    options.switches = {"reply_split=" + std::to_string(c.replySplit),
                        std::string("reply_with_data=") + (c.replyWithData ? "1" : "0")};
    TestRelay relay(options);
    // The target speaks first, so the downstream is the greeting and then the echo. The echoed
    // bytes thus sit 8 places further on than they did in the upload.
    kvtest::TcpEchoServer target("greeting");

    const std::array<uint8_t, 8> key = {0x5a, 0x01, 0xff, 0x80, 0x33, 0x00, 0x7e, 0xc3};
    // Each option is a type, a length and a value, here the MTU in big-endian order: 0x0578 is
    // 1400. The scramble key below follows the same layout with length 8, which has to match the
    // size of `key`.
    std::vector<uint8_t> options8 = {kOptMtu, 2, 0x05, 0x78};
    if (c.scramble) {
        options8.insert(options8.end(), {kOptScrambleKey, 8});
        options8.insert(options8.end(), key.begin(), key.end());
    }
    ConnectFields fields = session();
    fields.inlineDestination = true;
    // The address is given in network byte order, the port as a plain number.
    fields.destinationAddress = htonl(INADDR_LOOPBACK);
    fields.destinationPort = target.port();
    fields.options = options8;

    Socket tunnel(SOCK_STREAM, relay.tcpDataPorts[0]);
    ASSERT_TRUE(tunnel.connected);
    tunnel.sendAll(header(fields));

    // The reply, judged only once whole however it is cut. The relay counts the pieces it wrote:
    // how many reads they take depends on when this thread runs (a late one finds them all).
    std::vector<uint8_t> received;
    ReplyView reply;
    // Each turn parses everything received so far from its first byte, starting with an empty
    // buffer, so a reply cut at any place needs no state between reads.
    while ((reply = readConnectReply(received)).status == ReplyView::Status::NeedMore) {
        const std::vector<uint8_t> piece = tunnel.receive();
        ASSERT_FALSE(piece.empty()) << "the relay's reply did not arrive";
        received.insert(received.end(), piece.begin(), piece.end());
    }
    ASSERT_EQ(reply.status, ReplyView::Status::Accepted);
    // The division rounds up, as a last short piece counts too: a 14-byte reply cut at 3 would
    // give (14 + 2) / 3 = 5. The test for 0 also keeps the division away from a zero divisor.
    const int64_t pieces =
        c.replySplit > 0 ? (static_cast<int64_t>(kReplySize) + c.replySplit - 1) / c.replySplit : int64_t{1};
    EXPECT_EQ(relay.counter("reply_pieces"), pieces);
    // Only the reply's own bytes go. What came behind it in the same read already belongs to the
    // stream, and losing it would shift all that follows.
    received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(reply.size));

    // One scrambler for each direction, both with the same key: `up` runs over the 100000 bytes
    // sent, `down` over the greeting and the echo together, 100008 bytes.
    StreamScrambler up(key);
    StreamScrambler down(key);
    // More than the 70000 bytes one receive() can return, so the echo takes several reads.
    const std::vector<uint8_t> sent = pattern(100000, 7);
    std::vector<uint8_t> wire = sent;
    if (c.scramble) {
        up.apply(wire);
        // The echo would match even if neither end scrambled anything, so this checks that the
        // bytes on the wire really differ.
        EXPECT_NE(wire, sent);
    }
    tunnel.sendAll(wire);

    const std::string greeting = "greeting";
    std::vector<uint8_t> expected(greeting.begin(), greeting.end());
    expected.insert(expected.end(), sent.begin(), sent.end());
    // `received` may already hold stream bytes from behind the reply. Scrambling keeps the length,
    // so the plain size tells when the stream is complete.
    while (received.size() < expected.size()) {
        const std::vector<uint8_t> piece = tunnel.receive();
        ASSERT_FALSE(piece.empty()) << "stream stopped after " << received.size() << " bytes";
        received.insert(received.end(), piece.begin(), piece.end());
    }
    if (c.scramble) {
        // Applied once to the whole stream after the reply was removed, so the result does not
        // depend on how the reads were cut.
        down.apply(received);
    }
    EXPECT_EQ(received, expected);
    EXPECT_EQ(relay.counter("tcp_tunnels"), 1);
    EXPECT_EQ(relay.counter("tunnel_bytes_up"), 100000);
}

// The last argument makes the case names part of the test names, so they must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TcpTunnelAgainstRelay,
                         testing::Values(StreamCase{"plain", false, 0, false}, StreamCase{"scrambled", true, 0, false},
                                         StreamCase{"reply_in_pieces", true, 3, false},
                                         StreamCase{"reply_byte_by_byte", false, 1, false},
                                         StreamCase{"stream_bytes_behind_the_reply", true, 0, true}),
                         [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// A plain TEST that shares only the name of the parameterised fixture. It runs as
// TcpTunnelAgainstRelay, the cases above as Cases/TcpTunnelAgainstRelay, so a filter for one has
// to allow for the other.
TEST(TcpTunnelAgainstRelay, ARefusedTunnelGetsItsCode)
{
    TestRelayOptions options;
    options.switches = {"refuse_tunnels=1"};
    TestRelay relay(options);
    ConnectFields fields = session();
    fields.inlineDestination = true;
    fields.destinationAddress = htonl(INADDR_LOOPBACK);
    fields.destinationPort = 9;
    Socket tunnel(SOCK_STREAM, relay.tcpDataPorts[0]);
    tunnel.sendAll(header(fields));
    // A single read is enough here, as no reply_split is set and the relay writes its reply whole.
    const ReplyView reply = readConnectReply(tunnel.receive());
    EXPECT_EQ(reply.status, ReplyView::Status::Refused);
    EXPECT_EQ(reply.code, 1);
}

// --- UDP and ICMP datagram tunnels ---

class DatagramTunnel {
public:
    DatagramTunnel(uint16_t relayPort, uint16_t mtu, bool icmp, uint16_t dnsPort = 0)
        : m_socket(SOCK_DGRAM, relayPort), m_reader(dnsPort), m_mtu(mtu), m_icmp(icmp)
    {
        // The MTU goes out high byte first: 500 becomes 0x01, 0xf4.
        m_options = {kOptMtu, 2, static_cast<uint8_t>(mtu >> 8), static_cast<uint8_t>(mtu)};
    }

    std::vector<uint8_t> connectFrame(uint32_t assignedId = kNoAssignedId) const
    {
        ConnectFields fields = session();
        fields.options = m_options;
        // This flag is all that sets an ICMP tunnel's connect frame apart from a UDP one here; the
        // sending and reading code is the same for both.
        fields.endOfList = m_icmp;
        fields.assignedId = assignedId;
        return header(fields);
    }

    // Sends the connect frame until `relay` accepts it; the assigned id. The frame goes again only
    // once the relay has counted it ignored (a relay told to ignore a few), so no second answer is
    // left behind for the reads that follow, however late the relay answers.
    std::optional<uint32_t> registerFlow(TestRelay& relay, uint32_t assignedId = kNoAssignedId)
    {
        const auto end = std::chrono::steady_clock::now() + kvtest::kLoadedWait;
        while (std::chrono::steady_clock::now() < end) {
            // Taken before the frame is sent. Read afterwards, the count might already include
            // this frame, and the loop below would wait for a rise that never comes.
            const int64_t ignored = relay.counter("udp_registrations_ignored");
            m_socket.sendAll(connectFrame(assignedId));
            while (std::chrono::steady_clock::now() < end) {
                // Short waits, so that the counter is looked at between them. With two frames to
                // be ignored, the count goes 0 to 1, then 1 to 2, and the third frame gets the
                // answer. Both loops end at the same deadline.
                if (m_socket.readable(20)) {
                    const DatagramEvent event = m_reader.read(receive());
                    if (event.kind == DatagramEvent::Kind::Accepted) {
                        return event.assignedId;
                    }
                } else if (relay.counter("udp_registrations_ignored") > ignored) {
                    break;
                }
            }
        }
        return std::nullopt;
    }

    // Sends `payload` to `address:port` behind the header, cut at the MTU; `tag` before DNS.
    void send(const std::vector<uint8_t>& payload, uint32_t address, uint16_t port, const std::string& tag = "")
    {
        // The tag and the payload form one body, so the tag's bytes count towards the MTU and may
        // themselves push a query into fragments.
        std::vector<uint8_t> body;
        if (!tag.empty()) {
            body.resize(dnsTagSize(tag));
            writeDnsTag(tag, body);
        }
        body.insert(body.end(), payload.begin(), payload.end());
        const auto plan = planFragments(body.size(), m_mtu);
        ASSERT_TRUE(plan);
        // Each payload takes a number, even one that travels whole, and all its fragments share
        // it. The counter is one byte and goes from 255 back to 0.
        const uint8_t group = m_group++;
        for (const FragmentPiece& piece : *plan) {
            DatagramHeader h;
            h.flags = piece.flags;
            // A piece without flags is a whole payload and carries group 0, whatever number was
            // taken.
            h.group = piece.flags != 0 ? group : 0;
            h.index = piece.index;
            h.address.port = port;
            // The address is already in network byte order and is copied as it stands, whereas the
            // port is set as a number and left to writeDatagramHeader.
            std::memcpy(h.address.bytes.data(), &address, 4);
            std::vector<uint8_t> datagram(datagramHeaderSize(false));
            writeDatagramHeader(h, datagram);
            datagram.insert(datagram.end(), body.begin() + static_cast<std::ptrdiff_t>(piece.offset),
                            body.begin() + static_cast<std::ptrdiff_t>(piece.offset + piece.length));
            m_socket.sendAll(datagram);
        }
    }

    // Reads datagrams until one is delivered whole (or a control message comes).
    DatagramEvent next()
    {
        while (m_socket.readable()) {
            // Held in a member so that the bytes outlive this call; the next read replaces them,
            // so use an event's payload before calling again. registerFlow can pass a temporary
            // because it takes only the kind and the id from its event.
            m_last = receive();
            const DatagramEvent event = m_reader.read(m_last);
            if (event.kind != DatagramEvent::Kind::Waiting) {
                return event;
            }
        }
        // Reached on a time-out, with an event that no datagram filled in; callers check the kind
        // before they look at the payload.
        return DatagramEvent{};
    }

    void sendRaw(std::span<const uint8_t> bytes) { m_socket.sendAll(bytes); }
    size_t largestSeen() const { return m_largest; }

private:
    // A read buffer sized for a full datagram of the MTU; a datagram cut by it would show as
    // MSG_TRUNC.
    std::vector<uint8_t> receive()
    {
        std::vector<uint8_t> buffer(largestDatagram(m_mtu));
        // With MSG_TRUNC recv returns the datagram's real length, even beyond the buffer. A
        // 600-byte datagram in a 510-byte buffer gives n = 600: the expectation fails, and the min
        // below keeps the size at 510.
        const ssize_t n = ::recv(m_socket.fd, buffer.data(), buffer.size(), MSG_TRUNC);
        EXPECT_LE(n, static_cast<ssize_t>(buffer.size())) << "datagram cut by the read buffer";
        buffer.resize(n > 0 ? std::min(static_cast<size_t>(n), buffer.size()) : 0);
        // Counts each datagram read, registration answers and fragments included, with its header.
        m_largest = std::max(m_largest, buffer.size());
        return buffer;
    }

    Socket m_socket;
    RelayDatagramReader m_reader;
    uint16_t m_mtu;
    bool m_icmp;
    std::vector<uint8_t> m_options;
    std::vector<uint8_t> m_last;
    uint8_t m_group = 0;
    size_t m_largest = 0;
};

TEST(UdpTunnelAgainstRelay, DatagramsLargerThanTheMtuTravelInFragmentsBothWays)
{
    TestRelay relay;
    kvtest::UdpEchoServer target;
    DatagramTunnel tunnel(relay.udpDataPorts[0], 500, false);
    ASSERT_TRUE(tunnel.registerFlow(relay));

    // 500 is the largest payload that travels whole and 501 the smallest that is split. The seeds,
    // the sizes modulo 256, are 1, 244, 245, 184 and 64, so an echo left from an earlier round
    // cannot pass for the current one.
    for (size_t size : {size_t{1}, size_t{500}, size_t{501}, size_t{3000}, size_t{8000}}) {
        const std::vector<uint8_t> payload = pattern(size, static_cast<uint8_t>(size));
        tunnel.send(payload, htonl(INADDR_LOOPBACK), target.port());
        const DatagramEvent event = tunnel.next();
        ASSERT_EQ(event.kind, DatagramEvent::Kind::Deliver) << size;
        EXPECT_EQ(std::vector<uint8_t>(event.payload.begin(), event.payload.end()), payload) << size;
        EXPECT_EQ(event.source.port, target.port());
    }
    // Fragments are a full MTU of payload behind a 10-byte header, and none was cut.
    EXPECT_EQ(tunnel.largestSeen(), 510u);
    // Only 501, 3000 and 8000 exceed the MTU of 500. They make 2, 6 and 16 fragments, and the same
    // number again on the way back, since the echo has the same size.
    EXPECT_EQ(relay.counter("udp_reassembled"), 3);
    EXPECT_EQ(relay.counter("udp_fragments_in"), 2 + 6 + 16);
    EXPECT_EQ(relay.counter("udp_fragments_out"), 2 + 6 + 16);
}

TEST(UdpTunnelAgainstRelay, RegistersAgainWithItsAssignedIdAfterIgnoredFrames)
{
    TestRelayOptions options;
    options.switches = {"ignore_registrations=2"};
    TestRelay relay(options);
    DatagramTunnel tunnel(relay.udpDataPorts[0], 1400, false);
    const auto id = tunnel.registerFlow(relay);
    ASSERT_TRUE(id);
    EXPECT_EQ(relay.counter("udp_registrations_ignored"), 2);
    // The next connect frame carries the id as option 9; the relay keeps the flow under it.
    const auto again = tunnel.registerFlow(relay, *id);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *id);
    EXPECT_EQ(relay.counter("udp_reregistrations"), 1);
}

TEST(UdpTunnelAgainstRelay, DnsGoesToTheRelaysDnsPortWithItsTag)
{
    kvtest::UdpEchoServer resolver;
    TestRelayOptions options;
    // The relay and the tunnel's reader must be given the same port, 5353. The relay passes the
    // queries on to the echo server that plays the resolver.
    options.extraArgs = {"--dns-masq-port", "5353", "--dns-target", "127.0.0.1:" + std::to_string(resolver.port())};
    TestRelay relay(options);
    DatagramTunnel tunnel(relay.udpDataPorts[0], 1400, false, 5353);
    ASSERT_TRUE(tunnel.registerFlow(relay));
    const std::vector<uint8_t> query = pattern(40, 3);
    tunnel.send(query, htonl(INADDR_LOOPBACK), 5353, "hk-game");
    const DatagramEvent event = tunnel.next();
    ASSERT_EQ(event.kind, DatagramEvent::Kind::Deliver);
    // The resolver echoes what it gets, so receiving the bare query shows that the tag did not
    // come back with it.
    EXPECT_EQ(std::vector<uint8_t>(event.payload.begin(), event.payload.end()), query);
    EXPECT_EQ(event.source.port, 53); // the relay's DNS port stands for 53
    EXPECT_EQ(relay.command("dnstag"), "hk-game");
    EXPECT_EQ(resolver.datagrams(), 1);
}

TEST(UdpTunnelAgainstRelay, CloseNoticesBothWays)
{
    TestRelay relay;
    DatagramTunnel tunnel(relay.udpDataPorts[0], 1400, false);
    ASSERT_TRUE(tunnel.registerFlow(relay));
    EXPECT_EQ(relay.command("closeflows"), "ok 1");
    EXPECT_EQ(tunnel.next().kind, DatagramEvent::Kind::Closed);

    // The closed flow registers anew without its former id, so that the second half has a flow for
    // the client to close.
    ASSERT_TRUE(tunnel.registerFlow(relay));
    tunnel.sendRaw(closeNotice());
    // A close notice gets no answer that could be read here, so the relay's counter is polled.
    // Without the wait, the command below could overtake the datagram and still find the flow
    // open.
    EXPECT_TRUE(kvtest::eventually([&] { return relay.counter("udp_close_notices") == 1; }));
    EXPECT_EQ(relay.command("closeflows"), "ok 0");
}

TEST(IcmpTunnelAgainstRelay, EchoRequestsLargerThanTheMtuComeBackAnswered)
{
    TestRelay relay;
    DatagramTunnel tunnel(relay.udpDataPorts[0], 576, true);
    ASSERT_TRUE(tunnel.registerFlow(relay));
    for (size_t size : {size_t{64}, size_t{2000}}) {
        std::vector<uint8_t> echo = pattern(size, 9);
        echo[0] = 8; // echo request
        echo[1] = 0;
        // The checksum field is left at zero. With the type it is what a reply may change, so the
        // comparison below starts at byte 4, where the identifier, the sequence number and the
        // data must come back untouched.
        echo[2] = echo[3] = 0;
        tunnel.send(echo, inet_addr("192.0.2.1"), 0);
        const DatagramEvent event = tunnel.next();
        ASSERT_EQ(event.kind, DatagramEvent::Kind::Deliver) << size;
        ASSERT_EQ(event.payload.size(), size);
        EXPECT_EQ(event.payload[0], 0); // echo reply
        EXPECT_TRUE(std::equal(echo.begin() + 4, echo.end(), event.payload.begin() + 4));
        EXPECT_EQ(event.source.bytes[0], 192);
    }
    EXPECT_EQ(relay.counter("icmp_echoes"), 2);
}

// --- TLS datagram records ---

class TlsClient {
public:
    TlsClient(uint16_t port, const std::string& caFile) : m_socket(SOCK_STREAM, port)
    {
        m_context = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(m_context, caFile.c_str(), nullptr);
        // The handshake succeeds only if the certificate leads to the given CA and carries the
        // name set below. The connection goes to a loopback address, so the name has to be stated
        // explicitly.
        SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
        m_ssl = SSL_new(m_context);
        SSL_set_fd(m_ssl, m_socket.fd);
        SSL_set1_host(m_ssl, "relay.test");
        SSL_set_tlsext_host_name(m_ssl, "relay.test");
        // A failed TCP connect skips the handshake; either failure shows only through ok(), which
        // has to be checked before write() or read().
        m_ok = m_socket.connected && SSL_connect(m_ssl) == 1;
    }
    ~TlsClient()
    {
        // SSL_set_fd does not hand over the descriptor: the Socket member closes it, after this
        // body has run.
        SSL_free(m_ssl);
        SSL_CTX_free(m_context);
    }
    bool ok() const { return m_ok; }
    void write(std::span<const uint8_t> bytes)
    {
        ASSERT_EQ(SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    }
    // One TLS read: the pieces in which the relay wrote.
    std::vector<uint8_t> read()
    {
        // Bytes OpenSSL has already decrypted are invisible to poll, so waiting on the socket
        // first could time out with data at hand. One SSL_read returns at most one TLS record,
        // 16384 bytes, so the 20000-byte datagram takes at least two.
        if (SSL_pending(m_ssl) == 0 && !m_socket.readable()) {
            return {};
        }
        std::vector<uint8_t> buffer(70000);
        const int n = SSL_read(m_ssl, buffer.data(), static_cast<int>(buffer.size()));
        buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buffer;
    }

private:
    Socket m_socket;
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    bool m_ok = false;
};

struct RecordCase {
    const char* name;
    int split;
    bool junk;
};

class TlsRecordsAgainstRelay : public testing::TestWithParam<RecordCase> {};

TEST_P(TlsRecordsAgainstRelay, CarriesDatagramsAsRecords)
{
    const RecordCase& c = GetParam();
    // The process id keeps test processes running side by side out of each other's certificates.
    // The cases in one process use the folder in turn, and each removes it at its end.
    const std::string folder = testing::TempDir() + "/tlsrecords." + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    kvtest::TestCa ca(folder, {"DNS:relay.test"});
    TestRelayOptions options;
    options.tls = true;
    options.certFile = ca.certFile;
    options.keyFile = ca.keyFile;
    options.switches = {"record_split=" + std::to_string(c.split), std::string("junk_record=") + (c.junk ? "1" : "0")};
    TestRelay relay(options);
    kvtest::UdpEchoServer target;

    TlsClient client(relay.tlsPort, ca.caFile);
    ASSERT_TRUE(client.ok());
    ConnectFields fields = session();
    const std::vector<uint8_t> options15 = {kOptUdpOverTls, 1, 1};
    fields.options = options15;
    client.write(header(fields));

    TlsRecordReader reader;
    auto nextEvent = [&]() -> std::optional<RecordEvent> {
        for (;;) {
            // The reader is emptied before more is read, because one piece can complete several
            // records; reading first could wait for bytes while an event is ready. Dropped records
            // are passed over, and nullopt means a time-out or the end of the stream.
            if (auto event = reader.next()) {
                if (event->kind != RecordEvent::Kind::Dropped) {
                    return event;
                }
                continue;
            }
            const std::vector<uint8_t> piece = client.read();
            if (piece.empty()) {
                return std::nullopt;
            }
            reader.feed(piece);
        }
    };
    auto event = nextEvent();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, RecordEvent::Kind::Registered);

    // A 10-byte header and 14 bytes that look like the reply: cut after 12 bytes (the length and
    // the header), the second piece of the record is exactly such a look-alike.
    const std::vector<uint8_t> lookAlike = {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
    for (const std::vector<uint8_t>& payload : {lookAlike, pattern(1200, 1), pattern(20000, 2)}) {
        DatagramHeader h;
        h.address.port = target.port();
        h.address.bytes = {127, 0, 0, 1};
        // A record is a 2-byte length, the 10-byte header and the payload. The length is written
        // last, when the size is known, and does not count itself: 14 bytes of payload make a
        // record of 26 with length 24.
        std::vector<uint8_t> record(2 + datagramHeaderSize(false));
        writeDatagramHeader(h, std::span(record).subspan(2));
        record.insert(record.end(), payload.begin(), payload.end());
        writeRecordLength(record.size() - 2, record);
        client.write(record);
        event = nextEvent();
        ASSERT_TRUE(event);
        ASSERT_EQ(event->kind, RecordEvent::Kind::Deliver);
        EXPECT_EQ(std::vector<uint8_t>(event->payload.begin(), event->payload.end()), payload);
        EXPECT_EQ(event->source.port, target.port());
    }
    // Dropped records never ended the registration, so the upload never stopped.
    EXPECT_TRUE(reader.registered());
    // Counts the three uploads only; the connect frame is not among them.
    EXPECT_EQ(relay.counter("tls_datagrams_in"), 3);

    EXPECT_EQ(relay.command("closeflows"), "ok 1");
    event = nextEvent();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, RecordEvent::Kind::Closed);
    EXPECT_FALSE(reader.registered());
    std::filesystem::remove_all(folder);
}

// A cut after 12 bytes falls between the header and the payload, one after a single byte between
// the two bytes of the length. The last case joins the cut with the junk record.
INSTANTIATE_TEST_SUITE_P(Cases, TlsRecordsAgainstRelay,
                         testing::Values(RecordCase{"whole", 0, false}, RecordCase{"cut_after_12", 12, false},
                                         RecordCase{"cut_after_1", 1, false}, RecordCase{"junk_records", 0, true},
                                         RecordCase{"junk_cut_after_12", 12, true}),
                         [](const testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

} // namespace
