/*
 * Tests InputManager from both sides: which input object a mode creates, and how packets and
 * device reports travel between that input, the classifier callback and the hub. A RecordingHub
 * stands in for the hub and writes each message as "type/value", while a recording tun client
 * stands in for the device. The tests set up the hub and client factory before initial(), then
 * drive the manager by hand with postTunConnected, onInputPacket or writeToInput. Server address
 * and port come from the ClientConfigure singleton, which the fixture fills before each test and
 * resets afterwards.
 */
#include "client/InputManager.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "client/BufferManager.h"
#include "client/NfsVpnInput.h"
#include "client/SplitFlowInput.h"
#include "client/TunInput.h"
#include "common/ClientConfigure.h"
#include "helper/client/EnginePeers.h"

namespace kvproxy {
namespace {

// Copies the bytes into a frame from the shared BufferManager. Length is taken from the string, so
// packets with embedded zero bytes keep their full size.
BufferPtr bufferOf(const std::string& bytes)
{
    BufferPtr buffer = Singleton<BufferManager>::instance()->allocateFrame();
    buffer->append(bytes.data(), bytes.size());
    return buffer;
}

// Records tun messages as text, for example "5/3" for type 5 with value 3. It offers no transport
// for data messages, since no test here opens a flow.
class RecordingHub : public IntermediaryBase {
public:
    void onTunMessage(uint32_t type, BufferPtr& buffer, uint32_t value) override
    {
        messages.push_back(std::to_string(type) + "/" + std::to_string(value));
    }
    std::shared_ptr<OutputTransportBase> onDataMessage(EndPointAdapter&, EndPointAdapter&, uint32_t) override
    {
        return nullptr;
    }
    std::vector<std::string> messages;
};

// An IPv4 header (20 bytes) with the protocol, then UDP ports.
std::string udpPacket(uint16_t sourcePort, uint16_t destinationPort)
{
    // 20 bytes of IPv4 header plus 8 of UDP header. Fields not set below, including lengths and
    // checksums, stay zero.
    std::string packet(28, '\0');
    // Version 4 with a header length of 5 words, 5 * 4 = 20 bytes, which puts the UDP ports at
    // offset 20.
    packet[0] = 0x45;
    packet[9] = 17;
    // Ports are in network byte order, high byte first: 3074 is 0x0C02, so it is stored as 0x0C,
    // then 0x02.
    packet[20] = char(sourcePort >> 8);
    packet[21] = char(sourcePort);
    packet[22] = char(destinationPort >> 8);
    packet[23] = char(destinationPort);
    return packet;
}

class InputManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Singleton<ClientConfigure>::resetInstance();
        ClientConfigure* config = Singleton<ClientConfigure>::instance();
        config->m_serverAddress = "203.0.113.10";
        config->m_connectedPort = 7025;
    }
    void TearDown() override { Singleton<ClientConfigure>::resetInstance(); }

    // Builds a manager ready for initial(). The factory captures this and keeps the client in
    // m_tun, so m_tun stays null until an input asks for a tun client, and the manager must not
    // use the factory after the fixture is gone.
    std::shared_ptr<InputManager> manager(uint32_t mode)
    {
        auto input = std::make_shared<InputManager>(mode);
        input->setIntermediary(m_hub);
        input->setTunClientFactory(
            [this](std::shared_ptr<boost::asio::io_context> io, TunClientParent& parent, const TunClientSettings&) {
                m_tun = std::make_shared<kvtest::RecordingTunClient>(io, parent);
                // The tests decide when the device comes up: one of them expects an empty record
                // until it calls postTunConnected itself.
                m_tun->connectOnStart = false;
                return m_tun;
            });
        return input;
    }

    std::shared_ptr<boost::asio::io_context> m_io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<RecordingHub> m_hub = std::make_shared<RecordingHub>();
    std::shared_ptr<kvtest::RecordingTunClient> m_tun;
};

// A mode and the input it should give. An empty input string means that none is created; then
// initial() must return false.
struct InitialCase {
    const char* name;
    uint32_t mode;
    bool started;
    const char* input; // "tun", "split", "vpn", ""
    std::vector<std::string> errors;
};

class InputManagerInitial : public InputManagerTest, public ::testing::WithParamInterface<InitialCase> {};

TEST_P(InputManagerInitial, MakesTheInputOfTheMode)
{
    const InitialCase& c = GetParam();
    kvtest::LogCapture capture(FarloLog::Debug);
    auto input = manager(c.mode);
    EXPECT_EQ(input->initial(m_io, 3), c.started);
    // Tries each concrete type in turn. A null input fails every cast and ends as "", which is
    // what the modes without an input expect.
    const std::string kind = std::dynamic_pointer_cast<TunInput>(input->input())         ? "tun"
                             : std::dynamic_pointer_cast<SplitFlowInput>(input->input()) ? "split"
                             : std::dynamic_pointer_cast<NfsVpnInput>(input->input())    ? "vpn"
                                                                                         : "";
    EXPECT_EQ(kind, c.input);
    EXPECT_EQ(kvtest::linesAt(capture, "error"), c.errors);
    // Also reached after a failed initial(), so stop() has to cope with a manager that has no
    // input.
    input->stop();
}

// Failure comes in two kinds: modes 2 and 9 are known to have no input and fail without an error
// line, while 5 and 17 are unknown and log one.
INSTANTIATE_TEST_SUITE_P(Modes, InputManagerInitial,
                         ::testing::Values(InitialCase{"tunMode0", 0, true, "tun", {}},
                                           InitialCase{"tunMode4", 4, true, "tun", {}},
                                           InitialCase{"shareMode16", 16, true, "tun", {}},
                                           InitialCase{"splitFlow10", 10, true, "split", {}},
                                           InitialCase{"splitFlowWithoutSocket15", 15, true, "split", {}},
                                           InitialCase{"vpn18", 18, true, "vpn", {}},
                                           InitialCase{"rpcHasNone2", 2, false, "", {}},
                                           InitialCase{"hookHasNone9", 9, false, "", {}},
                                           InitialCase{"unknown17", 17, false, "", {"unknow mode type:17"}},
                                           InitialCase{"unknown5", 5, false, "", {"unknow mode type:5"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InputManagerTest, DeviceRecordComesFromTheTunJson)
{
    auto input = manager(0);
    input->initial(m_io, 3);
    EXPECT_EQ(input->getConnectInfo(), ConnectInfo()) << "nothing before the device came up";
    // The report starts with the three bytes of a UTF-8 byte order mark, which must be skipped
    // before parsing. tunIndex is a number here, although the record holds text.
    BufferPtr json =
        bufferOf("\xEF\xBB\xBF{\"vip4\":\"10.10.10.2\",\"vgw4\":\"10.10.10.1\",\"vgw6\":\"\",\"vip6\":\"\","
                 "\"tunName\":\"tun7\",\"tunIndex\":7,\"tunGuid\":\"\"}");
    input->postTunConnected(json);
    ConnectInfo expected;
    expected.serverAddress = "203.0.113.10";
    expected.vip4 = "10.10.10.2";
    expected.vgw4 = "10.10.10.1";
    expected.tunName = "tun7";
    expected.connectedPort = "7025"; // tunIndex was no string: empty
    EXPECT_EQ(input->getConnectInfo(), expected);
    // A null buffer pointer, not a buffer of length zero.
    BufferPtr empty;
    input->postTunConnected(empty);
    EXPECT_EQ(input->getConnectInfo(), expected) << "an empty report keeps the record";
    // Both reports reach the hub as type 0, even the empty one. The 3 is the value given to
    // initial().
    EXPECT_EQ(m_hub->messages, (std::vector<std::string>{"0/3", "0/3"}));
}

TEST_F(InputManagerTest, ModesWithoutTheirOwnDeviceReportAFixedRecord)
{
    // Differs on purpose from the mode given to the manager: the record must show 13 from the
    // configuration and not 2 from the constructor.
    Singleton<ClientConfigure>::instance()->m_mode = 13;
    auto rpc = manager(2);
    rpc->initial(m_io, 0);
    ConnectInfo expected;
    expected.mode = 13;
    expected.serverAddress = "203.0.113.10";
    expected.vip4 = "10.10.10.2";
    expected.vgw4 = "10.10.10.1";
    expected.tunName = "RPC";
    expected.tunIndex = "-1";
    expected.connectedPort = "7025";
    EXPECT_EQ(rpc->getConnectInfo(), expected);

    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    // The addresses are stored in network byte order. 0x0A080002 holds the octets 10, 8, 0 and 2,
    // which must come out in that order in vip4.
    config->m_tunIp = htonl(0x0A080002);
    config->m_tunGW = htonl(0x0A080001);
    auto vpn = manager(18);
    vpn->initial(m_io, 0);
    // Only the two addresses change; the name "RPC", index "-1" and mode 13 are expected for mode
    // 18 as well.
    expected.vip4 = "10.8.0.2";
    expected.vgw4 = "10.8.0.1";
    EXPECT_EQ(vpn->getConnectInfo(), expected);
}

struct ClassifyCase {
    const char* name;
    std::string answer;
    const char* message;
};

class InputManagerMode1 : public InputManagerTest, public ::testing::WithParamInterface<ClassifyCase> {};

// Only the exact answer "tunnel" sends a device packet to the game's relay session.
TEST_P(InputManagerMode1, ClassifierDecidesWhereADevicePacketGoes)
{
    auto input = manager(1);
    input->initial(m_io, 3);
    // The callback ignores the packet and gives the row's answer, so the row alone decides the
    // message type: 5 for "tunnel", 2 for anything else, including "Tunnel" with a capital.
    input->setCallback([&](const uint8_t*, uint32_t) { return GetParam().answer; });
    BufferPtr packet = bufferOf(udpPacket(4000, 3074));
    input->onInputPacket(packet);
    EXPECT_EQ(m_hub->messages, (std::vector<std::string>{GetParam().message}));
}

INSTANTIATE_TEST_SUITE_P(Answers, InputManagerMode1,
                         ::testing::Values(ClassifyCase{"tunnel", "tunnel", "5/3"},
                                           ClassifyCase{"otherCase", "Tunnel", "2/3"},
                                           ClassifyCase{"local", "local", "2/3"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InputManagerTest, Mode1ShowsEveryDnsAnswerToTheProcessorOnItsWayOut)
{
    auto input = manager(1);
    input->initial(m_io, 3);
    int classified = 0;
    // Counts calls. The answer itself doesn't matter here, because writeToInput must pass the
    // packet on whatever the classifier says.
    input->setCallback([&](const uint8_t*, uint32_t) {
        ++classified;
        return std::string("local");
    });
    // Only the source port marks a DNS answer. The query has 53 as its destination and must not be
    // classified.
    BufferPtr answer = bufferOf(udpPacket(53, 40000));
    BufferPtr query = bufferOf(udpPacket(40000, 53));
    // 21 bytes hold only the first half of the source port, so the port can't be read and the
    // packet must go through unclassified.
    BufferPtr truncated = bufferOf(udpPacket(53, 40000).substr(0, 21));
    input->writeToInput(answer);
    input->writeToInput(query);
    input->writeToInput(truncated);
    EXPECT_EQ(classified, 1);
    EXPECT_EQ(m_tun->sent.size(), 3u) << "every packet still goes to the device";
}

TEST_F(InputManagerTest, ClassifierDefaultsToLocalAndStopDropsIt)
{
    auto input = manager(4);
    input->initial(m_io, 3);
    EXPECT_EQ(input->classify(nullptr, 0), "local");
    input->setCallback([](const uint8_t*, uint32_t) { return std::string("tunnel"); });
    EXPECT_EQ(input->classify(nullptr, 0), "tunnel");
    // stop() must drop the callback, since it may capture objects that don't outlive the session;
    // classify() then gives the default again.
    input->stop();
    EXPECT_EQ(input->classify(nullptr, 0), "local");
    EXPECT_TRUE(m_tun->stopped);
}

} // namespace
} // namespace kvproxy
