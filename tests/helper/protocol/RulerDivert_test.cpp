// The divert action a recognised payload protocol gives its flow, with the BitTorrent ruler's out
// tag set by a divert text.
#include "protocol/RulerDivert.h"

#include <gtest/gtest.h>

#include "common/Singleton.h"
#include "protocol/ProtocolFilter.h"

namespace kvproxy {
namespace {

TEST(RulerDivert, ARulerWithAnOutTagDivertsItsFlow)
{
    ProtocolFilter* filter = Singleton<ProtocolFilter>::instance();
    filter->clear();
    filter->initBTRuler(R"({"divert":{"protocol":{"BT":{"outTag":"block"}}}})");
    struct Case {
        const char* ruler;
        bool stream;
        bool diverted;
        const char* domain;
        const char* divertType;
    };
    for (const Case& c : {Case{"", true, false, "", "tunnel"}, Case{"BT", true, true, "BT", "block"},
                          Case{"BT", false, true, "BT", "block"}, Case{"never", false, false, "never", "tunnel"}}) {
        EndPointAdapter destination(0xC0000201, 6881, c.stream ? 6 : 17, "tunnel", 0, 0);
        EXPECT_EQ(divertByRuler(destination, c.ruler, c.stream), c.diverted) << c.ruler;
        EXPECT_EQ(destination.domain(), c.domain) << c.ruler;
        EXPECT_EQ(destination.divertType(), c.divertType) << c.ruler;
    }
    filter->clear();
}

} // namespace
} // namespace kvproxy
