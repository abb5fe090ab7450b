/*
 * Tests the tun input from its option text to its packet flow, with a recording device in place of
 * a real one. The early tests call the free functions that build the options, choose the addresses
 * and pick the share subnet. The later ones give a TunInput a factory that returns the recording
 * device, then push packets or errors in and read what came out at the device or at the hub behind
 * the input manager. Settings are read from the process-wide configuration while the input starts,
 * so a test must set them first.
 */
#include "client/TunInput.h"

#include <arpa/inet.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "client/BufferManager.h"
#include "client/InputManager.h"
#include "common/ClientConfigure.h"
#include "common/EventUpLoad.h"
#include "common/options/OptionList.h"
#include "helper/client/EnginePeers.h"
#include "ping/IcmpProbeMarker.h"

namespace kvproxy {
namespace {

const std::string kRoutes = ",peer-id 12014848,route 6.6.6.6/32,route 1.0.0.0/8,route 2.0.0.0/7,route 4.0.0.0/6,route "
                            "8.0.0.0/5,route 16.0.0.0/4,route 32.0.0.0/3,route 64.0.0.0/2,route 128.0.0.0/1";

TEST(TunInputOptions, OptionTextRoutesAllOfIpv4IntoTheDevice)
{
    // An empty device name leaves the "dev" directive out; the second call shows it placed last,
    // after the routes.
    EXPECT_EQ(buildTunStartOptions("119.29.29.29", "10.10.10.1", "10.10.10.2", "255.255.255.0", ""),
              "dhcp-option DNS 119.29.29.29,route-gateway 10.10.10.1,topology subnet,ifconfig 10.10.10.2 "
              "255.255.255.0" +
                  kRoutes);
    EXPECT_EQ(buildTunStartOptions("8.8.8.8", "10.1.0.1", "10.1.0.2", "255.255.0.0", "qm0"),
              "dhcp-option DNS 8.8.8.8,route-gateway 10.1.0.1,topology subnet,ifconfig 10.1.0.2 255.255.0.0" + kRoutes +
                  ",dev qm0");
}

// A tun name from the start document once became directives of its own (an address on any
// interface, forwarding on); a name that is no interface name now only leaves "dev" out.
TEST(TunInputOptions, ATunNameNeverAddsADirective)
{
    // The text without a device name, which each refused name below must reproduce exactly.
    const std::string plain = buildTunStartOptions("8.8.8.8", "10.1.0.1", "10.1.0.2", "255.255.0.0", "");
    // A comma separates directives and a blank separates arguments, so a pasted name could add
    // either. The list also tries an escaped comma, quotes, a line break, a name of 2000
    // characters and one that begins with a dash.
    for (const std::string& name :
         {std::string("x,share_params eth0 192.0.2.1 192.0.2.2 255.255.255.0"), std::string("qm0 ifconfig"),
          std::string("q\\,m0"), std::string("qm0\"ifconfig 1.2.3.4\""), std::string("eth0\n"), std::string(2000, 'n'),
          std::string("-all")}) {
        const std::string options = buildTunStartOptions("8.8.8.8", "10.1.0.1", "10.1.0.2", "255.255.0.0", name);
        EXPECT_EQ(options, plain) << name;
        // Reads the text back as directives, which shows the result independently of the string
        // comparison: no share_params, and a single ifconfig.
        const OptionList parsed = OptionList::fromPushedOptions(options);
        EXPECT_EQ(parsed.getIndexPtr("share_params"), nullptr);
        EXPECT_EQ(parsed.getIndexPtr("ifconfig")->size(), 1u);
    }
    // The share directive is checked the same way: a value with a blank leaves it out.
    EXPECT_EQ(appendShareParams(plain, "en0", "10.5.0.1", "10.5.0.2", "255.255.255.0"),
              plain + ",share_params en0 10.5.0.1 10.5.0.2 255.255.255.0");
    EXPECT_EQ(appendShareParams(plain, "en0 192.0.2.9", "10.5.0.1", "10.5.0.2", "255.255.255.0"), plain);
    // Values the machine does not have yet stay empty, as before.
    EXPECT_EQ(appendShareParams(plain, "", "", "", ""), plain + ",share_params    ");
}

struct AddressCase {
    const char* name;
    // Also in host order, with 0 for a value that is not configured. The test swaps them with
    // htonl because the function takes and returns network order, so 0x0A080002 can be read here
    // as 10.8.0.2.
    uint32_t tunIp, tunMask, tunGW;
    uint32_t address, mask, gateway; // host order
};

class TunInputAddresses : public ::testing::TestWithParam<AddressCase> {};

TEST_P(TunInputAddresses, ConfiguredValuesOrTheDefaults)
{
    const AddressCase& c = GetParam();
    const TunAddresses addresses = tunAddressesFrom(htonl(c.tunIp), htonl(c.tunMask), htonl(c.tunGW));
    EXPECT_EQ(ntohl(addresses.address), c.address);
    EXPECT_EQ(ntohl(addresses.mask), c.mask);
    EXPECT_EQ(ntohl(addresses.gateway), c.gateway);
}

INSTANTIATE_TEST_SUITE_P(Configurations, TunInputAddresses,
                         ::testing::Values(AddressCase{"none", 0, 0, 0, 0x0A0A0A02, 0xFFFFFF00, 0x0A0A0A01},
                                           // A configured gateway counts only together with a configured mask.
                                           AddressCase{"addressAndGatewayNoMask", 0x0A080002, 0, 0x0A080001, 0x0A080002,
                                                       0xFFFFFF00, 0x0A0A0A01},
                                           AddressCase{"all", 0x0A080002, 0xFFFF0000, 0x0A080001, 0x0A080002,
                                                       0xFFFF0000, 0x0A080001}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TunInputShare, SubnetMovesAwayFromTheMachinesOwnNetwork)
{
    EXPECT_EQ(chooseShareSubnet("192.168.1.1").gatewayIp, "10.5.0.1");
    const ShareSubnet moved = chooseShareSubnet("10.5.0.254");
    EXPECT_EQ(moved.gatewayIp, "10.6.0.1");
    EXPECT_EQ(moved.clientIp, "10.6.0.2");
    EXPECT_EQ(moved.netmask, "255.255.255.0");
    EXPECT_EQ(chooseShareSubnet("").clientIp, "10.5.0.2");
}

// Builds a 20-byte IPv4 header and an 8-byte ICMP header, 28 bytes in all, followed by the
// payload. 0x45 means version 4 with a header of five 32-bit words, and byte 9 holds protocol 1,
// ICMP. Lengths, checksums and addresses stay zero, so the packet suits classification but not a
// real network.
std::string icmpWithPayload(const std::string& payload)
{
    std::string bytes(28, '\0');
    bytes[0] = 0x45;
    bytes[9] = 1;
    return bytes + payload;
}

class RecordingHub : public IntermediaryBase {
public:
    // Stores the type and the buffer's bytes as one string, so a test can compare a whole message
    // at once. A null buffer leaves the type and a blank; value is not recorded.
    void onTunMessage(uint32_t type, BufferPtr& buffer, uint32_t value) override
    {
        messages.push_back(std::to_string(type) + " " +
                           (buffer ? std::string(reinterpret_cast<const char*>(buffer->data()), buffer->size()) : ""));
    }
    std::shared_ptr<OutputTransportBase> onDataMessage(EndPointAdapter&, EndPointAdapter&, uint32_t) override
    {
        return nullptr;
    }
    std::vector<std::string> messages;
};

class TunInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Singleton<ClientConfigure>::resetInstance();
        // The hub must be in place before an input starts, because ready reports, fatal errors and
        // accelerated packets reach it by way of the manager.
        m_manager->setIntermediary(m_hub);
    }
    // Tests write a tun name or an interface into the configuration; the reset keeps these from
    // later tests.
    void TearDown() override { Singleton<ClientConfigure>::resetInstance(); }

    // Starts an input with a factory that stores the settings and the device it makes in the
    // fixture, so both can be examined as soon as this returns. The lambda holds the fixture's
    // this pointer, so the input must not outlive the test.
    std::shared_ptr<TunInput> start(bool wfp)
    {
        auto input = std::make_shared<TunInput>(
            m_manager.get(), m_io,
            [this](std::shared_ptr<boost::asio::io_context> io, TunDeviceParent& parent, const TunDeviceSettings& s) {
                m_settings = s;
                m_tun = std::make_shared<kvtest::RecordingTunDevice>(io, parent);
                return m_tun;
            });
        EXPECT_TRUE(input->initial(wfp));
        return input;
    }

    static BufferPtr packet(const std::string& bytes)
    {
        BufferPtr buffer = Singleton<BufferManager>::instance()->allocateFrame();
        buffer->append(bytes.data(), bytes.size());
        return buffer;
    }

    // Nothing runs on it until a test calls run, which lets a test look at the state between the
    // start and the device's report.
    std::shared_ptr<boost::asio::io_context> m_io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<RecordingHub> m_hub = std::make_shared<RecordingHub>();
    std::shared_ptr<InputManager> m_manager = std::make_shared<InputManager>(4);
    std::shared_ptr<kvtest::RecordingTunDevice> m_tun;
    TunDeviceSettings m_settings;
};

TEST_F(TunInputTest, DeviceStartsWithTheOptionTextAndReportsItsRecord)
{
    // Must come before the start, as the option text is built there.
    Singleton<ClientConfigure>::instance()->m_tunName = "qm0";
    auto input = start(false);
    EXPECT_EQ(m_settings.sessionName, "just for the test");
    EXPECT_EQ(m_settings.mtu, 1500);
    // No tun address is configured, so the defaults appear in the text.
    EXPECT_NE(m_tun->options.find("ifconfig 10.10.10.2 255.255.255.0"), std::string::npos) << m_tun->options;
    EXPECT_NE(m_tun->options.find(",dev qm0"), std::string::npos);
    // Delivers the device's connected report; until then the hub has received nothing that the
    // test relies on.
    m_io->run();
    ASSERT_EQ(m_hub->messages.size(), 1u);
    // Type 0 followed by the device's record as JSON. The name is the one the device answers with,
    // tun7, not the qm0 requested in the options, and values the device does not have are written
    // as empty strings, not left out.
    EXPECT_EQ(m_hub->messages[0], R"(0 {"vip4":"10.10.10.2","vgw4":"10.10.10.1","vip6":"","vgw6":"",)"
                                  R"("tunName":"tun7","tunIndex":"","tunGuid":""})");
    input->stop();
    EXPECT_TRUE(m_tun->stopped);
}

TEST_F(TunInputTest, OnlyAFatalDeviceErrorIsReported)
{
    auto input = start(false);
    // Opened after the start, so that the start's own lines do not count against the empty log
    // expected below.
    kvtest::LogCapture capture(FarloLog::Debug);
    input->onTunError(5, "busy", false);
    EXPECT_TRUE(m_hub->messages.empty());
    EXPECT_TRUE(capture.messages().empty());
    input->onTunError(19, "no \"device\"", true);
    // Type 3 carries the error as JSON, so the quotes in the message are escaped; the log line
    // checked next keeps them bare.
    EXPECT_EQ(m_hub->messages, (std::vector<std::string>{R"(3 {"errno":19,"message":"no \"device\""})"}));
    EXPECT_EQ(kvtest::linesAt(capture, "error"),
              (std::vector<std::string>{"tun set up error code 19, message:no \"device\""}));
}

struct WfpCase {
    const char* name;
    std::string packet;
    // Returned for whatever packet the classifier is given.
    std::string classifierAnswer;
    bool backToDevice; // else posted to the hub
};

class TunInputWfp : public TunInputTest, public ::testing::WithParamInterface<WfpCase> {};

// With local classification a packet the processor calls "local", and the engine's own ICMP
// probes, go straight back out instead of being accelerated.
TEST_P(TunInputWfp, LocalPacketsAndOwnProbesLeaveAtOnce)
{
    const WfpCase& c = GetParam();
    auto input = start(true);
    // The answer does not depend on the packet, so when a case answers "tunnel" and the packet
    // still goes back to the device, only the probe marker can be the reason.
    m_manager->setCallback([&](const uint8_t*, uint32_t) { return c.classifierAnswer; });
    BufferPtr buffer = packet(c.packet);
    input->onTunPacket(buffer);
    // Each packet must take exactly one way: one count is 1 and the other 0, so a packet that is
    // lost or sent twice also fails.
    EXPECT_EQ(m_tun->sent.size(), c.backToDevice ? 1u : 0u);
    EXPECT_EQ(m_hub->messages.size(), c.backToDevice ? 0u : 1u);
}

const std::string kMarker(kIcmpProbeMarker.begin(), kIcmpProbeMarker.end());

// The rows after ownProbe bound the match on both sides: one byte too many and a shortened marker
// both go to the hub. The last packet has 5 bytes, fewer than the 20 of an IPv4 header, so it
// cannot be recognised as a probe and is forwarded.
INSTANTIATE_TEST_SUITE_P(Packets, TunInputWfp,
                         ::testing::Values(WfpCase{"local", icmpWithPayload("x"), "local", true},
                                           WfpCase{"tunnel", icmpWithPayload("x"), "tunnel", false},
                                           WfpCase{"ownProbe", icmpWithPayload(kMarker), "tunnel", true},
                                           // The marker must be the whole payload.
                                           WfpCase{"markerPlusOneByte", icmpWithPayload(kMarker + "!"), "tunnel",
                                                   false},
                                           WfpCase{"markerCut", icmpWithPayload(kMarker.substr(0, 9)), "tunnel", false},
                                           WfpCase{"tooShortToTell", std::string(5, '\x45'), "tunnel", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TunInputTest, ShareModeAddsItsParametersAndReportsTheSubnet)
{
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    // The interface name ends up in share_params. The address on the next line lies outside
    // 10.5.0.x, so the share keeps its first choice of subnet.
    config->m_bestIfName = "eth9";
    config->m_localaddress = "192.168.7.20";
    std::vector<std::string> events;
    Singleton<EventUpLoad>::instance()->setCallbacks(
        [&](uint32_t code, const std::string& name, const std::string& message) {
            events.push_back(name + " " + message);
        },
        nullptr);
    auto input = std::make_shared<TunInput>(
        m_manager.get(), m_io,
        [this](std::shared_ptr<boost::asio::io_context> io, TunDeviceParent& parent, const TunDeviceSettings&) {
            m_tun = std::make_shared<kvtest::RecordingTunDevice>(io, parent);
            return m_tun;
        });
    // Has to precede initial, which builds the option text. The start helper calls initial itself,
    // so this test makes its input by hand.
    input->setShareMode(true);
    ASSERT_TRUE(input->initial(false));
    EXPECT_TRUE(events.empty()) << "reported before the device made the share";
    // Runs the device's connected callback, and the share is reported only then.
    m_io->run();
    // The callbacks refer to the local events vector while the object holding them is
    // process-wide, so they are removed before the vector goes out of scope.
    Singleton<EventUpLoad>::instance()->clearCallbacks();
    EXPECT_NE(m_tun->options.find(",share_params eth9 10.5.0.1 10.5.0.2 255.255.255.0"), std::string::npos)
        << m_tun->options;
    EXPECT_EQ(config->m_shareClientIp, "10.5.0.2");
    EXPECT_EQ(events, (std::vector<std::string>{R"(REPORT_MAC_SHARE_START {"DeviceIp":"10.5.0.2",)"
                                                R"("GatewayIp":"10.5.0.1","Mask":"255.255.255.0","DNS":"6.6.6.6"})"}));
}

// A device whose start failed (its share was not made) reports the failure, never the share.
TEST_F(TunInputTest, ShareModeWhoseDeviceFailsReportsNoShare)
{
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    config->m_bestIfName = "eth9";
    config->m_localaddress = "192.168.7.20";
    std::vector<std::string> events;
    Singleton<EventUpLoad>::instance()->setCallbacks(
        [&](uint32_t, const std::string& name, const std::string&) { events.push_back(name); }, nullptr);
    auto input = std::make_shared<TunInput>(
        m_manager.get(), m_io,
        [this](std::shared_ptr<boost::asio::io_context> io, TunDeviceParent& parent, const TunDeviceSettings&) {
            m_tun = std::make_shared<kvtest::RecordingTunDevice>(io, parent);
            // Keeps the device from reporting itself connected, so the failure is delivered by
            // hand below, before the loop runs.
            m_tun->connectOnStart = false;
            return m_tun;
        });
    input->setShareMode(true);
    ASSERT_TRUE(input->initial(false));
    input->onTunError(17, "share mode: the share address or IP forwarding could not be set up", true);
    m_io->run();
    Singleton<EventUpLoad>::instance()->clearCallbacks();
    EXPECT_EQ(std::count(events.begin(), events.end(), "REPORT_MAC_SHARE_START"), 0);
    // The failure must still be heard: it arrives at the hub as the only message.
    ASSERT_EQ(m_hub->messages.size(), 1u);
    EXPECT_NE(m_hub->messages[0].find("could not be set up"), std::string::npos) << m_hub->messages[0];
}

TEST_F(TunInputTest, WithoutATunClientTheInputDoesNotStart)
{
    // An empty factory leaves the input with no way to make a device. initial must then return
    // false and log the reason instead of calling it.
    TunInput input(m_manager.get(), m_io, TunDeviceFactory());
    kvtest::LogCapture capture(FarloLog::Debug);
    EXPECT_FALSE(input.initial(false));
    BufferPtr buffer = packet("x");
    input.write(buffer); // dropped, no device
    EXPECT_TRUE(capture.contains("no tun client is built into this engine"));
}

} // namespace
} // namespace kvproxy
