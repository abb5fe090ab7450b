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
        // Port 65536 is refused with a warn line (it is not cut to 0): that entry is left out, as
        // are entries without area, with a negative port or of another class.
        {"areas_mixed",
         std::vector<AreaServerAddress>{{"4.4.4.4", "ap", 65535}},
         {"warning: port 65536 is not a port (above 65535), refused"}},
        {"areas_none_kept", std::vector<AreaServerAddress>{}, {}},
        {"areas_object", std::nullopt, {"debug: divert config not have the areaServerAddress object"}},
    };
    for (const Case& c : cases) {
        ConfigNotes notes;
        EXPECT_EQ(readAreaServerAddress(kvtest::readerDocument(c.fixture), notes), c.servers) << c.fixture;
        EXPECT_EQ(kvtest::noteLines(notes), c.lines) << c.fixture;
    }

    Singleton<ClientConfigure>::resetInstance();
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    config->m_areaServerAddress = {{"9.9.9.9", "old", 1}};
    parseAreaServerAddress(kvtest::readerDocument("areas_object"), 0);
    EXPECT_EQ(config->m_areaServerAddress.size(), 1u);
    parseAreaServerAddress(kvtest::readerDocument("areas_none_kept"), 0);
    EXPECT_TRUE(config->m_areaServerAddress.empty());
    Singleton<ClientConfigure>::resetInstance();
}

} // namespace
} // namespace kvproxy
