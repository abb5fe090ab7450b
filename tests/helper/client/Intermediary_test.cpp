/*
 * Tests how the hub routes tun messages and data flows between the processor, the input and the
 * per-game session managers. The fixture wires a real Intermediary and InputManager to recording
 * peers: one processor, one tun client and a "tunnel" control object for each of games 3 and 4.
 * One table covers each tun message type and who must see it; another covers which game's manager
 * serves a flow, with game 3 as the fallback. The last test checks that a flow releases the pseudo
 * acceleration check.
 */
#include "client/Intermediary.h"

#include <gtest/gtest.h>

#include "client/BufferManager.h"
#include "client/InputManager.h"
#include "common/ClientConfigure.h"
#include "common/PseudoAccelerationCheck.h"
#include "helper/client/EnginePeers.h"
#include "session/ControlSessionManager.h"

namespace kvproxy {
namespace {

using kvtest::RecordingControl;

BufferPtr bufferOf(const std::string& text)
{
    BufferPtr buffer = Singleton<BufferManager>::instance()->allocateFrame();
    buffer->append(text.data(), text.size());
    return buffer;
}

// A hub as the divert start wires it: processor, tun input, and the managers of games 3 (the main
// game) and 4, each with a "tunnel" object.
class IntermediaryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The main game has to be set on a fresh configuration, because flows of games without a
        // manager are served by the manager of m_gameId.
        Singleton<ClientConfigure>::resetInstance();
        Singleton<ClientConfigure>::instance()->m_gameId = 3;
        // Install the factory before initial(), which creates the input; this is how m_tun gets
        // set, and the table tests read it without a null check.
        m_input->setTunClientFactory(
            [this](std::shared_ptr<boost::asio::io_context> io, TunClientParent& parent, const TunClientSettings&) {
                m_tun = std::make_shared<kvtest::RecordingTunClient>(io, parent);
                m_tun->connectOnStart = false;
                return m_tun;
            });
        m_input->initial(m_io, 3);
        m_hub->setProcessor(m_processor);
        m_hub->setInput(m_input);
        for (uint32_t game : {3u, 4u}) {
            auto manager = std::make_shared<ControlSessionManager>(game);
            // Keep a pointer to each control object, so that a test can see which game's manager
            // passed a message on. The name carries the game id, as in "tunnel3".
            m_tunnels[game] =
                std::make_shared<RecordingControl>("tunnel" + std::to_string(game), nullptr, m_io, game, 0);
            manager->addControlSession("tunnel", m_tunnels[game]);
            m_hub->addControlSessionManager(manager, game);
        }
    }
    void TearDown() override
    {
        m_hub->clear();
        Singleton<ClientConfigure>::resetInstance();
    }

    std::shared_ptr<boost::asio::io_context> m_io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<Intermediary> m_hub = std::make_shared<Intermediary>();
    std::shared_ptr<kvtest::RecordingProcessor> m_processor = std::make_shared<kvtest::RecordingProcessor>();
    std::shared_ptr<InputManager> m_input = std::make_shared<InputManager>(0);
    std::shared_ptr<kvtest::RecordingTunClient> m_tun;
    std::map<uint32_t, std::shared_ptr<RecordingControl>> m_tunnels;
};

// One message and everything it may cause. Each row states all recorders, so a message that
// reaches an extra receiver fails as well as one that gets lost.
struct TunMessageCase {
    const char* name;
    uint32_t type;
    uint32_t value;
    std::vector<std::string> tunnel3; // what game 3's "tunnel" saw
    std::vector<std::string> tunnel4;
    std::vector<std::string> processorCalls;
    size_t packetsToDevice;
    std::vector<std::string> errors;
};

class IntermediaryTunMessage : public IntermediaryTest, public ::testing::WithParamInterface<TunMessageCase> {};

TEST_P(IntermediaryTunMessage, GoesWhereTheTableSays)
{
    const TunMessageCase& c = GetParam();
    kvtest::LogCapture capture(FarloLog::Debug);
    // All rows send the same error text. Only types 3 and 9 are expected to pass it on to a
    // tunnel; a device-up message ignores the content.
    BufferPtr buffer = bufferOf("{\"errno\":2,\"message\":\"x\"}");
    m_hub->onTunMessage(c.type, buffer, c.value);
    EXPECT_EQ(m_tunnels[3]->tunEvents, c.tunnel3);
    EXPECT_EQ(m_tunnels[4]->tunEvents, c.tunnel4);
    EXPECT_EQ(m_processor->calls, c.processorCalls);
    EXPECT_EQ(m_tun->sent.size(), c.packetsToDevice);
    EXPECT_EQ(kvtest::linesAt(capture, "error"), c.errors);
}

// What a recording tunnel writes for a failure: the word "error" and the unchanged JSON from the
// buffer above.
const std::string kError = "error {\"errno\":2,\"message\":\"x\"}";

// For messages to a tunnel the value is the game id, so type 3 with value 4 reaches game 4 alone.
// Types 10 and 11 carry 0 and still reach both games plus the processor. A missing manager is
// silent for type 0 but logs an error for type 5.
INSTANTIATE_TEST_SUITE_P(
    Types, IntermediaryTunMessage,
    ::testing::Values(TunMessageCase{"deviceUp", 0, 3, {"connected"}, {}, {}, 0, {}},
                      TunMessageCase{"deviceUpOfGameWithoutManager", 0, 9, {}, {}, {}, 0, {}},
                      TunMessageCase{"packetToDevice", 1, 3, {}, {}, {}, 1, {}},
                      TunMessageCase{"packetToProcessor", 2, 3, {}, {}, {"recvFromTun"}, 0, {}},
                      TunMessageCase{"deviceFailed", 3, 4, {}, {kError}, {}, 0, {}},
                      TunMessageCase{"nobodyPostsFour", 4, 3, {}, {}, {}, 0, {"unknow tun message type:4"}},
                      TunMessageCase{"tunnelPacket", 5, 3, {"receive"}, {}, {}, 0, {}},
                      TunMessageCase{
                          "tunnelPacketWithoutManager", 5, 9, {}, {}, {}, 0, {"m_controlSessionManagers 9 failed"}},
                      TunMessageCase{"rpcInputReady", 6, 4, {}, {"connected"}, {}, 0, {}},
                      TunMessageCase{"rpcInputFailed", 9, 3, {kError}, {}, {}, 0, {}},
                      TunMessageCase{"wifiChosen", 10, 0, {"wifi"}, {"wifi"}, {"switchBasicFlow"}, 0, {}},
                      TunMessageCase{"mobileChosen", 11, 0, {"mobile"}, {"mobile"}, {"switchBasicFlow"}, 0, {}},
                      TunMessageCase{"twelve", 12, 3, {}, {}, {}, 0, {"unknow tun message type:12"}},
                      TunMessageCase{"hookInputReady", 13, 3, {"connected"}, {}, {}, 0, {}},
                      TunMessageCase{"networkChanged", 14, 3, {}, {}, {"changeNetwork"}, 0, {}},
                      TunMessageCase{"beyondTheTable", 15, 3, {}, {}, {}, 0, {"unknow tun message type:15"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IntermediaryTest, ManagerlessGameLeavesAnEmptyEntryAndMobileFlagReachesTheProcessor)
{
    BufferPtr none;
    // Compare with the count before, so the test doesn't depend on how many entries the fixture
    // creates.
    const size_t before = m_hub->entryCount();
    m_hub->onTunMessage(0, none, 9);
    // Looking up game 9 adds an entry whose manager is null, so having an entry doesn't mean that
    // a game has a manager; callers must check the pointer.
    EXPECT_EQ(m_hub->entryCount(), before + 1);
    EXPECT_EQ(m_hub->controlSessionManager(9), nullptr);
    m_hub->onTunMessage(11, none, 0);
    // The processor gets the mobile flag as text. Type 11 must give "true", and this reads the
    // latest one only.
    EXPECT_EQ(m_processor->texts.back(), "true");
}

// A flow's protocol number and game, with the name of the control object expected to make its
// transport. Protocols 17, 6 and 1 are UDP, TCP and ICMP.
struct DataMessageCase {
    const char* name;
    uint8_t protocol;
    uint32_t gameId;
    const char* servedBy; // "" for no transport
};

class IntermediaryDataMessage : public IntermediaryTest, public ::testing::WithParamInterface<DataMessageCase> {};

TEST_P(IntermediaryDataMessage, FlowsFindTheirGamesManager)
{
    const DataMessageCase& c = GetParam();
    // Leaves game 3 as the only one with a manager. Game 4 then tests the fallback after a
    // removal, and game 7 the fallback for a game that never had one.
    m_hub->removeControlSessionManager(4);
    // The divert type "tunnel" matches the name under which the fixture registered its control
    // objects.
    EndPointAdapter remote(0xC6336407, 3074, c.protocol, "tunnel", 0, 0);
    EndPointAdapter local(0x0A0A0A02, 50000, c.protocol, "", 0, 0);
    auto transport = std::dynamic_pointer_cast<kvtest::NamedTransport>(m_hub->onDataMessage(remote, local, c.gameId));
    // No transport becomes an empty name, so rows expecting none compare against "" and nothing
    // null is dereferenced.
    EXPECT_EQ(transport ? transport->maker : std::string(), c.servedBy);
    EXPECT_EQ(remote.divertType(), "tunnel") << "the hub hands over copies";
}

INSTANTIATE_TEST_SUITE_P(Protocols, IntermediaryDataMessage,
                         ::testing::Values(DataMessageCase{"udpOfOwnGame", 17, 3, "tunnel3"},
                                           // Game 4's manager was removed: UDP and TCP fall back to the
                                           // main game's manager, ICMP does not.
                                           DataMessageCase{"udpFallsBackToMainGame", 17, 4, "tunnel3"},
                                           DataMessageCase{"tcpFallsBackToMainGame", 6, 7, "tunnel3"},
                                           DataMessageCase{"icmpHasNoFallback", 1, 7, ""},
                                           DataMessageCase{"icmpOfOwnGame", 1, 3, "tunnel3"},
                                           DataMessageCase{"otherProtocol", 47, 3, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IntermediaryTest, FirstFlowReleasesThePseudoAccelerationCheck)
{
    // Captured by reference in the check's callback, so it must stay alive until m_io has finished
    // running below.
    bool fired = false;
    m_hub->setPseudoAccelerationCheck(std::make_shared<PseudoAccelerationCheck>(
        m_io, [&] { fired = true; }, AsioClock::duration(50)));
    EXPECT_TRUE(m_hub->hasPseudoAccelerationCheck());
    EndPointAdapter remote(0xC6336407, 3074, 17, "tunnel", 0, 0);
    EndPointAdapter local(0x0A0A0A02, 50000, 17, "", 0, 0);
    // The flow arrives before m_io is first run. Timer handlers run only inside a run call, so the
    // check can't report before it is released.
    m_hub->onDataMessage(remote, local, 3);
    EXPECT_FALSE(m_hub->hasPseudoAccelerationCheck());
    // Gives a check that was wrongly left armed the time to fire; without this run the last
    // assertion would hold even if nothing had been released.
    m_io->run_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fired) << "released before it expired: it never reports";
}

} // namespace
} // namespace kvproxy
