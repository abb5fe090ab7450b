#include "client/AreaServerReader.h"

#include <gtest/gtest.h>

#include "common/ClientConfigure.h"
#include "helper/client/RecordingPeers.h"

namespace kvproxy {
namespace {

TEST(AreaServerReader, KeepsWellFormedEntriesAndReplacesTheList)
{
    struct Case {
        const char* fixture;
        std::optional<std::vector<AreaServerAddress>> servers;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        // Port 65536 keeps its low 16 bits; entries without area, with a negative port or of
        // another class are left out.
        {"areas_mixed", std::vector<AreaServerAddress>{{"1.1.1.1", "eu", 0}}, {}},
        {"areas_none_kept", std::vector<AreaServerAddress>{}, {}},
        {"areas_object", std::nullopt, {"debug: divert config not have the areaServerAddress object"}},
    };
    for (const Case& c : cases) {
        ConfigNotes notes;
        EXPECT_EQ(readAreaServerAddress(kvtest::readerFixture(c.fixture), notes), c.servers) << c.fixture;
        EXPECT_EQ(kvtest::noteLines(notes), c.lines) << c.fixture;
    }

    Singleton<ClientConfigure>::resetInstance();
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    parseAreaServerAddress(kvtest::readerFixture("areas_mixed"), 0);
    parseAreaServerAddress(kvtest::readerFixture("areas_object"), 0);
    EXPECT_EQ(config->m_areaServerAddress.size(), 1u);
    parseAreaServerAddress(kvtest::readerFixture("areas_none_kept"), 0);
    EXPECT_TRUE(config->m_areaServerAddress.empty());
    Singleton<ClientConfigure>::resetInstance();
}

} // namespace
} // namespace kvproxy
