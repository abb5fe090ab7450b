// The connect options a relay control session gives each flow's tunnel, as the relay reads them
// (type, length, value records), for the base session and the cn2 path session.
#include <gtest/gtest.h>

#include "helper/session/SessionPeers.h"
#include "session/Cn2ControlSession.h"

namespace kvtest {
namespace {

// `value` holds only the payload; the type and length bytes are stripped.
struct Record {
    uint8_t type;
    std::vector<uint8_t> value;
};

// Splits the option list into its records in order. The length byte counts the value alone, unlike
// in the login packets: 07 02 05 78 is type 7 with the value 05 78, and the walk moves on by 4. An
// empty list gives an empty result.
std::vector<Record> records(const kvproxy::OptionInfo& options)
{
    std::vector<Record> result;
    const uint8_t* p = options.data();
    const uint8_t* end = p + options.size();
    // The first test makes sure that `p[1]` may be read, the second that the whole value lies
    // inside the list. A cut-off record ends the loop and shows up in the check below, as `p` is
    // then short of `end`.
    while (end - p >= 2 && end - p >= 2 + p[1]) {
        result.push_back(Record{p[0], std::vector<uint8_t>(p + 2, p + 2 + p[1])});
        p += 2 + p[1];
    }
    EXPECT_EQ(p, end) << "the list ends inside a record";
    return result;
}

// Order and repeats are kept, so comparing the result also catches an option that is sent twice or
// in the wrong place.
std::vector<uint8_t> typesOf(const std::vector<Record>& list)
{
    std::vector<uint8_t> types;
    for (const Record& record : list) {
        types.push_back(record.type);
    }
    return types;
}

// The 16-byte IPv4 socket address of a destination or source record.
std::vector<uint8_t> socketAddress(const std::string& address, uint16_t port)
{
    const auto bytes = boost::asio::ip::make_address_v4(address).to_bytes();
    // Address family 2, then the port with its high byte first, so 443 becomes 01 bb. With the
    // four address bytes that makes 8 bytes, and zeros fill the rest up to 16.
    std::vector<uint8_t> value = {0, 2, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    value.insert(value.end(), bytes.begin(), bytes.end());
    value.resize(16, 0);
    return value;
}

// The using-declaration makes `buildConnectOptions` callable from the tests. As a template it
// serves both session classes, and it inherits their constructors unchanged.
template <typename Base> class Exposed : public Base {
public:
    using Base::Base;
    using Base::buildConnectOptions;
};

// One flow with the state of the session and client around it, then what must come out. `address`
// and `port` are the destination before the call; the announced pair is the destination after it,
// because building the options may rewrite it.
struct OptionCase {
    const char* name;
    bool cn2;
    // IP protocol number: 6 is TCP, 17 is UDP, 1 is ICMP.
    uint8_t protocol;
    std::string address;
    uint16_t port;
    // Any value but "tunnel" is expected as text in option 10, so "hap_eu" and "cn2" add a record
    // and "tunnel" does not.
    std::string divertType;
    bool udpPorts;        // the relay left UDP data ports
    uint16_t dnsMasqPort; // announced at login
    // In the base session a UDP flow to a port other than 53 loses its destination option while
    // this is set. On the cn2 path such a flow has none even when it is false.
    bool natOpen;
    // Adds option 11 to a TCP flow and option 14 to an ICMP flow of the base session. DNS gets
    // neither, nor does the UDP flow on the cn2 path.
    bool kcp;
    // Suppresses the KCP option even when `kcp` is set: the TCP case then falls back from {7, 11,
    // 2, 8, 3} to {7, 2, 8, 3}.
    bool dupActive;
    // Expected option types in the order they are sent. 7, 8 and 3 stand in every case; what
    // varies is the tag 10, the flags 11, 14, 15 and 16, and the destination 2. Option 15 marks
    // UDP when no UDP data port is left, and 16 marks ICMP to 10.10.10.1.
    std::vector<uint8_t> types;
    std::string announcedAddress; // in the destination option and the record afterwards
    uint16_t announcedPort;
};

// The client configuration is one object for the whole process and the test body changes its
// flags. It is set up before each case and thrown away after it, so that a flag such as
// `m_natOpen` cannot carry over.
class ConnectOptions : public ::testing::TestWithParam<OptionCase> {
protected:
    void SetUp() override { configureClient(); }
    void TearDown() override { kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance(); }
};

// Sets up client and session from the case, builds the options once and checks three things: the
// order of the types, the destination left in `first`, and the value of each record by its type.
TEST_P(ConnectOptions, DescribeTheFlowToTheRelay)
{
    const OptionCase& c = GetParam();
    kvproxy::ClientConfigure* config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
    config->m_natOpen = c.natOpen;
    config->m_enableKcp = c.kcp;
    config->m_kcpDupRaised = c.dupActive;
    auto io = std::make_shared<boost::asio::io_context>();
    // Held through the base class so that the setup below is shared. `buildConnectOptions` is
    // public only in `Exposed`, hence the casts further down; they must follow the same `c.cn2`
    // choice that made the object.
    std::shared_ptr<kvproxy::ControlSession> session;
    if (c.cn2) {
        session = std::make_shared<Exposed<kvproxy::Cn2ControlSession>>(nullptr, io, 2, 13);
    } else {
        session = std::make_shared<Exposed<kvproxy::ControlSession>>(nullptr, io, 2, 0);
    }
    session->setDataPorts(3001, 4001);
    if (!c.udpPorts) {
        session->setDataPortList(1, nullptr, 0); // every UDP data port failed its probe
    }
    session->setDnsMasqPort(c.dnsMasqPort);
    kvproxy::EndPointAdapter first(boost::asio::ip::make_address_v4(c.address).to_uint(), c.port, c.protocol,
                                   c.divertType, 0, 0);
    kvproxy::EndPointAdapter second(0x0A000002, 50000, c.protocol, "tunnel", 0, 0);
    kvproxy::OptionInfo options;
    if (c.cn2) {
        static_cast<Exposed<kvproxy::Cn2ControlSession>&>(*session).buildConnectOptions(options, first, second);
    } else {
        static_cast<Exposed<kvproxy::ControlSession>&>(*session).buildConnectOptions(options, first, second);
    }
    const std::vector<Record> list = records(options);
    EXPECT_EQ(typesOf(list), c.types);
    EXPECT_EQ(first.addressText(), c.announcedAddress);
    EXPECT_EQ(first.port(), c.announcedPort);
    for (const Record& record : list) {
        switch (record.type) {
        // High byte first: 0x0578 is 1400. No 200 is taken off here, unlike in the login request.
        case 7:
            EXPECT_EQ(record.value, (std::vector<uint8_t>{0x05, 0x78})); // the record's MTU, 1400
            break;
        case 10:
            EXPECT_EQ(std::string(record.value.begin(), record.value.end()), c.divertType);
            break;
        case 2:
            // On the cn2 path the gateway address is rewritten only after option 2 has been
            // written, so in that one case the option does not match the endpoint's final address.
            // The value check is skipped, but the presence of the option and the final address are
            // still checked.
            if (!(c.protocol == 1 && c.address == "10.10.10.1" && c.cn2)) {
                EXPECT_EQ(record.value, socketAddress(c.announcedAddress, c.announcedPort));
            }
            break;
        case 3:
            EXPECT_EQ(record.value, socketAddress("10.0.0.2", 50000));
            break;
        // Random on each call, so only the size can be checked here; that it differs from flow to
        // flow is tested separately below.
        case 8:
            EXPECT_EQ(record.value.size(), 8u);
            break;
        // The remaining types are plain flags: one byte with the value 1. A new option that
        // carries other data needs its own branch, or it fails here.
        default:
            EXPECT_EQ(record.value, std::vector<uint8_t>{1});
            break;
        }
    }
}

// "confuse" is 7 by default (its bit is set) and a TCP data port exists: option 8 is there.
INSTANTIATE_TEST_SUITE_P(
    Session, ConnectOptions,
    ::testing::Values(
        OptionCase{"TcpThroughTheTunnel",
                   false,
                   6,
                   "8.8.8.8",
                   443,
                   "tunnel",
                   true,
                   0,
                   true,
                   false,
                   false,
                   {7, 2, 8, 3},
                   "8.8.8.8",
                   443},
        OptionCase{"OtherDivertTypeIsTagged",
                   false,
                   6,
                   "8.8.8.8",
                   443,
                   "hap_eu",
                   true,
                   0,
                   true,
                   false,
                   false,
                   {7, 10, 2, 8, 3},
                   "8.8.8.8",
                   443},
        OptionCase{"UdpWhileNatOpenHasNoDestination",
                   false,
                   17,
                   "8.8.8.8",
                   3478,
                   "tunnel",
                   true,
                   0,
                   true,
                   false,
                   false,
                   {7, 8, 3},
                   "8.8.8.8",
                   3478},
        OptionCase{"UdpWithoutUdpPortsGoesOverTls",
                   false,
                   17,
                   "8.8.8.8",
                   3478,
                   "tunnel",
                   false,
                   0,
                   false,
                   false,
                   false,
                   {7, 15, 2, 8, 3},
                   "8.8.8.8",
                   3478},
        OptionCase{"DnsToTheMasqueradePort",
                   false,
                   17,
                   "8.8.8.8",
                   53,
                   "tunnel",
                   true,
                   5353,
                   false,
                   false,
                   false,
                   {7, 2, 8, 3},
                   "127.0.0.1",
                   5353},
        OptionCase{"DnsWithoutMasqueradePort",
                   false,
                   17,
                   "8.8.8.8",
                   53,
                   "tunnel",
                   true,
                   0,
                   false,
                   false,
                   false,
                   {7, 2, 8, 3},
                   "127.0.0.1",
                   53},
        OptionCase{"IcmpToTheTunGateway",
                   false,
                   1,
                   "10.10.10.1",
                   0,
                   "tunnel",
                   false,
                   0,
                   true,
                   false,
                   false,
                   {7, 16, 2, 8, 3},
                   "127.0.0.1",
                   0},
        OptionCase{"KcpForTcp",
                   false,
                   6,
                   "8.8.8.8",
                   443,
                   "tunnel",
                   true,
                   0,
                   true,
                   true,
                   false,
                   {7, 11, 2, 8, 3},
                   "8.8.8.8",
                   443},
        OptionCase{
            "KcpForIcmp", false, 1, "8.8.8.8", 0, "tunnel", true, 0, true, true, false, {7, 14, 2, 8, 3}, "8.8.8.8", 0},
        OptionCase{"NoKcpForDns",
                   false,
                   17,
                   "8.8.8.8",
                   53,
                   "tunnel",
                   true,
                   0,
                   false,
                   true,
                   false,
                   {7, 2, 8, 3},
                   "127.0.0.1",
                   53},
        OptionCase{"NoKcpWhileDuplicating",
                   false,
                   6,
                   "8.8.8.8",
                   443,
                   "tunnel",
                   true,
                   0,
                   true,
                   true,
                   true,
                   {7, 2, 8, 3},
                   "8.8.8.8",
                   443},
        OptionCase{"Cn2UdpHasNoDestination",
                   true,
                   17,
                   "8.8.8.8",
                   3478,
                   "cn2",
                   true,
                   0,
                   false,
                   true,
                   false,
                   {7, 10, 8, 3},
                   "8.8.8.8",
                   3478},
        OptionCase{"Cn2DnsKeepsItsDestination",
                   true,
                   17,
                   "8.8.8.8",
                   53,
                   "cn2",
                   true,
                   0,
                   true,
                   false,
                   false,
                   {7, 10, 2, 8, 3},
                   "127.0.0.1",
                   53},
        OptionCase{"Cn2IcmpGatewayRewrittenAfterTheOption",
                   true,
                   1,
                   "10.10.10.1",
                   0,
                   "cn2",
                   false,
                   0,
                   true,
                   false,
                   false,
                   {7, 10, 16, 2, 8, 3},
                   "127.0.0.1",
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

// All eight rounds use the same addresses, ports and session, so a value derived from any of these
// would repeat and leave fewer than eight entries in the set.
TEST(ConnectOptionEight, IsFreshRandomNotAnAddress)
{
    // This test stands outside the fixture, so it has to create the client configuration itself
    // and reset it at the end.
    configureClient();
    auto io = std::make_shared<boost::asio::io_context>();
    auto session = std::make_shared<Exposed<kvproxy::ControlSession>>(nullptr, io, 2, 0);
    session->setDataPorts(3001, 4001);
    std::set<std::vector<uint8_t>> values;
    for (int i = 0; i < 8; ++i) {
        // New endpoints for each round, because building the options may rewrite the destination.
        // 0x08080808 is 8.8.8.8.
        kvproxy::EndPointAdapter first(0x08080808, 443, 6, "tunnel", 0, 0);
        kvproxy::EndPointAdapter second(0x0A000002, 50000, 6, "tunnel", 0, 0);
        kvproxy::OptionInfo options;
        session->buildConnectOptions(options, first, second);
        for (const Record& record : records(options)) {
            if (record.type == 8) {
                values.insert(record.value);
            }
        }
    }
    // Eight flows, eight values (a collision of 64-bit random values does not happen here).
    EXPECT_EQ(values.size(), 8u);
    // The check above is an EXPECT, not an ASSERT, so this reset is reached even when it fails and
    // later tests start clean.
    kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance();
}

} // namespace
} // namespace kvtest
