// The engine client's packet path end to end: the engine starts from a start document in a
// namespace made here, brings a real tun device up with the tun input's options, and every packet
// the namespace routes into the tunnel goes through the tun input, the message hub and the
// gateway's stack to the relay session's outputs and back. The relay session is a stand-in whose
// outputs answer by themselves (echoes), so the test needs no relay node.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "client/BufferManager.h"
#include "client/SystemTunDevice.h"
#include "client/socks5Client.h"
#include "common/ClientConfigure.h"
#include "helper/client/ConfigFixtures.h"
#include "helper/client/EnginePeers.h"
#include "helper/lwip/GatewayStandIns.h"
#include "management/SessionInfoManager.h"
#include "platform/store/ConfigStore.h"
#include "support/Eventually.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

namespace kvproxy {
namespace {

constexpr char kFarAddress[] = "198.51.100.7";

// The built-in gateway and tun device; the relay control objects are stand-ins whose outputs echo.
class GatewayParts : public kvtest::StandInParts {
public:
    explicit GatewayParts(std::shared_ptr<platform::ConfigStore> store) : m_store(std::move(store)) {}

    std::shared_ptr<DataProcessDelegator> makeLwipManager(IoContextPtr io, uint32_t gameId) override
    {
        return EngineParts::makeLwipManager(std::move(io), gameId);
    }
    TunDeviceFactory tunDeviceFactory() override
    {
        // The device's DNS settings go to the test's resolver file, never the machine's.
        return [store = m_store](IoContextPtr io, TunDeviceParent& parent, const TunDeviceSettings& settings) {
            TunDeviceSettings own = settings;
            own.store = store;
            return SystemTunDevice::factory()(std::move(io), parent, own);
        };
    }

private:
    std::shared_ptr<platform::ConfigStore> m_store;
};

// Sends 256 KiB, ends its sending direction and expects every byte back, then the far side's end.
constexpr char kEchoClient[] = R"(
import os, socket, sys
data = os.urandom(256 * 1024)
s = socket.create_connection((sys.argv[1], 7), timeout=10)
s.sendall(data)
s.shutdown(socket.SHUT_WR)
got = bytearray()
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    got += chunk
sys.exit(0 if got == data else 1)
)";

class EngineGatewayNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        KV_REQUIRE_NETNS();
        m_ns = std::make_unique<kvtest::NetNamespace>("egw");
        m_peer = std::make_unique<kvtest::NetNamespace>("egwpeer");
        ASSERT_TRUE(m_ns->valid() && m_peer->valid());
        m_veth = std::make_unique<kvtest::VethPair>(*m_ns, "10.202.0.1/24", *m_peer, "10.202.0.2/24");
        m_ns->execOrFail({"ip", "route", "add", "default", "via", "10.202.0.2"});
        kvtest::writeText(m_dir.file("resolv.conf"), "nameserver 10.202.0.2\n");
        platform::ConfigStoreSettings storeSettings;
        storeSettings.resolvConfPath = m_dir.file("resolv.conf");
        storeSettings.stateDirectory = m_dir.file("store");
        m_parts = std::make_shared<GatewayParts>(platform::makeLinuxConfigStore(storeSettings));
        // Called on the engine thread, whose loop the engine made at its start.
        m_parts->transportMaker = [this](const char* protocol,
                                         EndPointAdapter& first) -> std::shared_ptr<OutputTransportBase> {
            boost::asio::io_context& io = *m_client->ioContext();
            if (std::string(protocol) == "tcp") {
                return std::make_shared<kvtest::EchoTcpOutput>(io, first);
            }
            if (std::string(protocol) == "icmp") {
                return std::make_shared<kvtest::EchoIcmpOutput>(io, first);
            }
            return nullptr;
        };

        Singleton<ClientConfigure>::resetInstance();
        Singleton<SessionInfoManager>::instance()->reset();
        EngineOptions options;
        options.parts = m_parts;
        options.dnsProbeHost = "";
        m_client.reset(static_cast<socks5Client*>(createVpnClient([](UploadEvent&) {}, options)));
        m_client->initial([](const std::string&) {});
        const std::string config = kvtest::readFixture("engine/start_mode0.json");
        m_engine = std::thread([this, config] { m_ns->runInside([&] { m_client->start(config, nullptr, nullptr); }); });
    }

    void TearDown() override
    {
        if (m_engine.joinable()) {
            m_client->requestStop();
            m_engine.join();
        }
        if (m_client) {
            m_client->deInitial();
            m_client.reset();
        }
        Singleton<SessionInfoManager>::instance()->reset();
        Singleton<ClientConfigure>::resetInstance();
    }

    // The flows the stand-in relay session was asked for, read once the engine stopped.
    std::vector<std::string> stopAndListFlows()
    {
        m_client->requestStop();
        m_engine.join();
        std::shared_ptr<kvtest::RecordingControl> tunnel = m_parts->control("session");
        return tunnel ? tunnel->asked : std::vector<std::string>{};
    }

    kvtest::TempDir m_dir;
    std::unique_ptr<kvtest::NetNamespace> m_ns;
    std::unique_ptr<kvtest::NetNamespace> m_peer;
    std::unique_ptr<kvtest::VethPair> m_veth;
    std::shared_ptr<GatewayParts> m_parts;
    std::unique_ptr<socks5Client> m_client;
    std::thread m_engine;
};

TEST_F(EngineGatewayNetns, TunPacketsFlowThroughTheGatewayToTheRelaySession)
{
    // The device comes up once the stand-in relay session logged in; from then on a ping along
    // the tunnel's routes is answered by the relay session's ICMP output.
    ASSERT_TRUE(kvtest::eventually([&] {
        return m_ns->exec({"ping", "-n", "-c", "1", "-W", "1", kFarAddress}).status == 0;
    })) << m_ns->exec({"ip", "-4", "route", "show"}).output;

    // A TCP flow is terminated by the gateway's stack and carried by the relay session's output
    // both ways, through the client's half-close.
    const kvtest::CommandResult echo = m_ns->exec({"python3", "-c", kEchoClient, kFarAddress});
    EXPECT_EQ(echo.status, 0) << echo.output;

    const std::vector<std::string> flows = stopAndListFlows();
    const auto asked = [&](const std::string& flow) {
        return std::find(flows.begin(), flows.end(), flow) != flows.end();
    };
    EXPECT_TRUE(asked(std::string("tcp ") + kFarAddress + ":7 tunnel")) << testing::PrintToString(flows);
    EXPECT_TRUE(std::any_of(flows.begin(), flows.end(), [](const std::string& flow) {
        return flow.rfind("icmp 198.51.100.7", 0) == 0;
    })) << testing::PrintToString(flows);
    EXPECT_EQ(kvtest::readText(m_dir.file("resolv.conf")), "nameserver 10.202.0.2\n")
        << "the stop puts the resolver file back";
}

} // namespace
} // namespace kvproxy
