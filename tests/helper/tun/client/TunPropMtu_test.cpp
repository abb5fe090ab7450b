#include <gtest/gtest.h>

#include "tun/client/TunBuilderCapture.h"
#include "tun/client/TunProp.h"

namespace kvproxy {
namespace {

struct MtuCase {
    const char* name;
    const char* options;
    int defaultMtu;
    int maxMtu;
    int applied;  // recorded MTU, 0 when none set
    int stateMtu; // state's MTU afterwards
    bool fails;
};

class TunMtu : public ::testing::TestWithParam<MtuCase> {};

TEST_P(TunMtu, SetsBoundedMtu)
{
    const MtuCase& c = GetParam();
    TunBuilderCapture builder;
    TunProp::State state;
    const OptionList options = OptionList::fromPushedOptions(c.options);
    if (c.fails) {
        try {
            TunProp::setMtu(builder, &state, options, c.defaultMtu, c.maxMtu);
            FAIL();
        } catch (const option_error& e) {
            EXPECT_STREQ("option_error: tun-mtu parse/range issue", e.what());
        }
    } else {
        TunProp::setMtu(builder, &state, options, c.defaultMtu, c.maxMtu);
    }
    EXPECT_EQ(c.applied, builder.m_mtu);
    EXPECT_EQ(c.stateMtu, state.m_mtu);
}

INSTANTIATE_TEST_SUITE_P(Table, TunMtu,
                         ::testing::Values(MtuCase{"capped", "tun-mtu 1500", 0, 1400, 1400, 1400, false},
                                           MtuCase{"belowMax", "tun-mtu 1280", 0, 1400, 1280, 1280, false},
                                           MtuCase{"defaultOnly", "route 1.0.0.0/8", 1500, 9000, 1500, 0, false},
                                           MtuCase{"noneAtAll", "", 0, 9000, 0, 0, false},
                                           MtuCase{"maxZero", "tun-mtu 1500", 1500, 0, 0, 0, false},
                                           MtuCase{"tooSmall", "tun-mtu 67", 1500, 9000, 0, 0, true},
                                           MtuCase{"tooBig", "tun-mtu 65536", 1500, 9000, 0, 0, true},
                                           MtuCase{"huge", "tun-mtu 9999999999999999", 1500, 9000, 0, 0, true},
                                           MtuCase{"negative", "tun-mtu -1500", 1500, 9000, 0, 0, true},
                                           MtuCase{"notNumber", "tun-mtu 15x0", 1500, 9000, 0, 0, true}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace kvproxy
