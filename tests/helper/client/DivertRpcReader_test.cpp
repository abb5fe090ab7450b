/*
 * Feeds divertRpc fixtures to the two parse functions and checks what ends up in the shared
 * ClientConfigure singleton, together with every line logged on the way.
 */
#include "client/DivertRpcReader.h"

#include <gtest/gtest.h>

#include "common/ClientConfigure.h"
#include "helper/client/RecordingPeers.h"

namespace kvproxy {
namespace {

struct RpcCase {
    const char* fixture;
    std::string address; // stored, "" for none
    uint32_t port;
    std::string mmdbPath;
    std::vector<std::string> lines;
};

// A port of the wrong type or sign is reported as missing, with the address left empty as well. A
// divertRpc that is an array counts as absent and gives only a debug line.
const RpcCase kCases[] = {
    {"rpc_valid", "127.0.0.1", 5300, "/var/lib/geo.mmdb", {}},
    {"rpc_port_string", "", 0, "", {"warning: divertRpc config not have the port object"}},
    {"rpc_port_negative", "", 0, "", {"warning: divertRpc config not have the port object"}},
    {"rpc_no_address", "", 0, "", {"warning: divertRpc config not have the address object"}},
    {"rpc_array", "", 0, "", {"debug: divert config not have the divertRpc object"}},
};

class DivertRpcReaderTest : public ::testing::TestWithParam<RpcCase> {};

TEST_P(DivertRpcReaderTest, StoresBothFieldsOrNeither)
{
    const RpcCase& c = GetParam();
    // The singleton outlives a single case, so without this reset the values stored by rpc_valid
    // could show up in a row that expects empty fields.
    Singleton<ClientConfigure>::resetInstance();
    kvtest::LogCapture capture(FarloLog::Debug);
    const rapidjson::Document document = kvtest::readerDocument(c.fixture);
    parseDivertRpc(document);
    parseDataPaths(document);
    const ClientConfigure* config = Singleton<ClientConfigure>::instance();
    EXPECT_EQ(config->m_divertRpcAddress, c.address);
    EXPECT_EQ(config->m_divertRpcPort, c.port);
    EXPECT_EQ(config->m_mmdbPath, c.mmdbPath);
    EXPECT_EQ(kvtest::levelledLines(capture), c.lines);
    Singleton<ClientConfigure>::resetInstance();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DivertRpcReaderTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.fixture); });

} // namespace
} // namespace kvproxy
