/*
 * Runs the four section readers on fixture texts and checks which configuration record each one
 * writes to. The readers are tied to the identity object, not to the id it held when they were
 * made, so the main game id may be set after construction but must be set before the first call.
 */
#include "client/StartSectionReadersImpl.h"

#include <gtest/gtest.h>

#include "common/ClientConfigure.h"
#include "helper/client/ConfigFixtures.h"

namespace kvproxy {
namespace {

TEST(StartSectionReadersImpl, WritesTheMainGameKnownWhenTheReaderRuns)
{
    Singleton<ClientConfigure>::resetInstance();
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    config->m_gameId = 1;
    // Gives game 9 a record apart from the default one for game 1, so that a write to the wrong
    // record shows.
    config->addGameConfig(9);
    StartIdentity identity;
    StartSectionReadersImpl readers(identity);
    identity.m_mainGameId = 9; // set by the parser after the readers were made

    readers.parseMultiNetLink(kvtest::readFixture("sections/netlink_absent.json"));
    readers.parseMultiLink(kvtest::readFixture("sections/ml_delays.json"));
    readers.parseMultiAreaLinks(kvtest::readFixture("sections/area_links.json"));
    readers.parseRedirect(kvtest::readFixture("sections/redirect_full.json"));

    const ClientConfig& game = config->getGameConfig(9);
    // Compared as text, so key order and spacing count, and multiNetLink must be present as null.
    EXPECT_EQ(game.m_multiNetLinkConfig, R"({"nodeAddress":"5.5.5.5","multiNetLink":null})");
    EXPECT_EQ(game.m_serverNodes.size(), 3u);
    EXPECT_EQ(game.m_multiAreaLinks.size(), 2u);
    EXPECT_TRUE(config->m_serverNodes.empty());
    EXPECT_EQ(config->m_serverAddress, "2.2.2.2"); // the relay choice lands in the main record
    EXPECT_EQ(config->m_redirectPort, 8080);
    // Keeps game 9's record from reaching later tests in the same process.
    Singleton<ClientConfigure>::resetInstance();
}

} // namespace
} // namespace kvproxy
