/*
 * Runs redirect fixtures through parseRedirect, starting each from the address "old" and port 1,
 * so a member that is missing or refused shows as its seed left in place. Address and port do not
 * depend on each other: redirect_address_number keeps "old" and still takes 8080.
 */
#include "client/RedirectReader.h"

#include <gtest/gtest.h>

#include "common/ClientConfigure.h"
#include "helper/client/RecordingPeers.h"

namespace kvproxy {
namespace {

TEST(RedirectReader, EachMemberIsTakenOnItsOwn)
{
    struct Case {
        const char* fixture;
        std::string address; // from "old" / 1
        uint16_t port;
        std::vector<std::string> lines;
    };
    // A port above 65535 is refused with a warn line, not cut to its low 16 bits (4464).
    const Case cases[] = {
        {"redirect_full", "127.0.0.1", 8080, {}},
        {"redirect_port_too_big", "old", 1, {"warning: port 70000 is not a port (above 65535), refused"}},
        {"redirect_address_number", "old", 8080, {}},
        // The listener serves this machine only: an address beyond loopback becomes loopback.
        {"redirect_port_types",
         "127.0.0.1",
         1,
         {"warning: redirect address 10.0.0.1 is not a loopback address, 127.0.0.1 used instead"}},
        {"redirect_address_any",
         "127.0.0.1",
         8080,
         {"warning: redirect address 0.0.0.0 is not a loopback address, 127.0.0.1 used instead"}},
        {"redirect_address_loopback", "127.0.0.53", 8080, {}},
        {"redirect_port_fraction", "old", 1, {}},
        {"redirect_array", "old", 1, {}},
    };
    for (const Case& c : cases) {
        Singleton<ClientConfigure>::resetInstance();
        ClientConfigure* config = Singleton<ClientConfigure>::instance();
        config->m_redirectAddress = "old";
        config->m_redirectPort = 1;
        // Captures from Trace on, so even a trace line fails a row that expects silence.
        kvtest::LogCapture capture(FarloLog::Trace);
        parseRedirect(kvtest::readFixture(std::string("sections/") + c.fixture + ".json"));
        // The rows share one test body, so the fixture name is printed to tell which one failed.
        EXPECT_EQ(config->m_redirectAddress, c.address) << c.fixture;
        EXPECT_EQ(config->m_redirectPort, c.port) << c.fixture;
        EXPECT_EQ(kvtest::levelledLines(capture), c.lines) << c.fixture;
    }
    Singleton<ClientConfigure>::resetInstance();
}

} // namespace
} // namespace kvproxy
