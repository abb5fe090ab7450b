// The change journal's clean-up of routes, in a namespace the test makes: it undoes a route the
// engine added and no other, whatever the journal says. An entry is written before its route is
// added, so a kill between the two leaves an entry for a route that was never added; the same
// route added by the user since must survive the next clean-up.
#include "platform/store/ChangeJournal.h"

#include <sys/socket.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/NetNamespace.h"
#include "support/TempDir.h"

namespace platform {
namespace {

struct RouteCase {
    const char* name;
    bool engineAdds;         // the engine's add ran after the entry was written
    bool userAddsAfterwards; // ip(8) adds the same route (the engine's gone first, if any)
    bool routeStays;         // after the clean-up
    const char* line;        // the clean-up's line for the entry
};

class JournalRoutes : public ::testing::TestWithParam<RouteCase> {};

TEST_P(JournalRoutes, OnlyTheEnginesRouteIsUndone)
{
    KV_REQUIRE_NETNS();
    const RouteCase& c = GetParam();
    kvtest::NetNamespace ns("jr");
    kvtest::TempDir dir;
    const RouteChange route{AF_INET, "192.0.2.0", 24, "", "", true};
    ChangeJournal journal(dir.file("journal"));
    ASSERT_FALSE(journal.recordRoute(route).empty());
    if (c.engineAdds) {
        int error = -1;
        ns.runInside([&] { error = changeRoute(true, route); });
        ASSERT_EQ(error, 0);
    }
    if (c.userAddsAfterwards) {
        if (c.engineAdds) {
            ns.execOrFail({"ip", "route", "del", "unreachable", "192.0.2.0/24"});
        }
        ns.execOrFail({"ip", "route", "add", "unreachable", "192.0.2.0/24"});
    }
    ASSERT_NE(ns.ipState({"-4", "route", "show"}).find("unreachable 192.0.2.0/24"), std::string::npos);

    std::vector<std::string> done;
    bool any = false;
    ns.runInside([&] { any = journal.undoAll(done); });
    EXPECT_TRUE(any);
    const std::string table = ns.ipState({"-4", "route", "show"});
    EXPECT_EQ(table.find("unreachable 192.0.2.0/24") != std::string::npos, c.routeStays) << table;
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], c.line);

    // The entry is gone either way: a second clean-up finds nothing to do.
    done.clear();
    ns.runInside([&] { any = journal.undoAll(done); });
    EXPECT_FALSE(any);
    EXPECT_EQ(ns.ipState({"-4", "route", "show"}).find("unreachable 192.0.2.0/24") != std::string::npos, c.routeStays)
        << "left as it was";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JournalRoutes,
    ::testing::Values(RouteCase{"KilledAfterTheAdd", true, false, false, "route unreachable 192.0.2.0/24: deleted"},
                      RouteCase{"KilledBeforeTheAddThenTheUserAddsIt", false, true, true,
                                "route unreachable 192.0.2.0/24: added by another, left in place"},
                      RouteCase{"TheUserReplacedTheEnginesRoute", true, true, true,
                                "route unreachable 192.0.2.0/24: added by another, left in place"}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace platform
