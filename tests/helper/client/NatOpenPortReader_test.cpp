/*
 * Runs NAT open-port fixtures through parseNatOpenPort and compares the port sets and the switch
 * in the ClientConfigure singleton, together with the log. The rows show how far reading gets:
 * ports read before a missing part stay in the sets, and the last log line names the part that was
 * missing. Each case starts and ends with a reset singleton.
 */
#include "client/NatOpenPortReader.h"

#include <gtest/gtest.h>

#include "common/ClientConfigure.h"
#include "helper/client/RecordingPeers.h"

namespace kvproxy {
namespace {

struct NatCase {
    const char* fixture;
    // The plat and game ports land in one set, so repeats collapse. nat_full logs 0, 3074, 3074
    // and 9000 but holds only {3074, 9000}: zero is logged, not stored.
    std::set<uint32_t> dst;
    std::set<uint32_t> src;
    // Stays true when reading ends part way, as in nat_plat_no_src.
    bool switchedOn;
    std::vector<std::string> lines;
};

const NatCase kCases[] = {
    {"nat_full",
     {3074, 9000},
     {3075},
     true,
     {"debug: plat dstPort array:0", "debug: plat dstPort array:3074", "debug: plat srcPort array:3075",
      "debug: game dstPort array:3074", "debug: game dstPort array:9000"}},
    {"nat_no_plat", {}, {}, false, {"warning: divertNatOpenPort config not have the plat object"}},
    {"nat_game_not_object",
     {1},
     {2},
     true,
     {"debug: plat dstPort array:1", "debug: plat srcPort array:2", "debug: game config not have the dstPort array"}},
    {"nat_plat_no_src",
     {1},
     {},
     true,
     {"debug: plat dstPort array:1", "debug: plat config not have the srcPort array"}},
    {"nat_no_divert", {}, {}, false, {"error: vpn divert config don't have divert object"}},
    {"nat_none", {}, {}, false, {"debug: divert config not have the natOpenPort object"}},
};

class NatOpenPortReaderTest : public ::testing::TestWithParam<NatCase> {};

TEST_P(NatOpenPortReaderTest, AddsPortsUntilTheFirstMissingPart)
{
    const NatCase& c = GetParam();
    Singleton<ClientConfigure>::resetInstance();
    kvtest::LogCapture capture(FarloLog::Debug);
    parseNatOpenPort(kvtest::readerDocument(c.fixture));
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    EXPECT_EQ(config->m_natOpenDstPorts, c.dst);
    EXPECT_EQ(config->m_natOpenSrcPorts, c.src);
    EXPECT_EQ(config->m_natOpenPort, c.switchedOn);
    EXPECT_EQ(kvtest::levelledLines(capture), c.lines);
    Singleton<ClientConfigure>::resetInstance();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NatOpenPortReaderTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.fixture); });

} // namespace
} // namespace kvproxy
