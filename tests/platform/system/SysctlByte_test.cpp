// The one-byte reader of /proc/sys settings, over files of each form it meets.
#include "platform/system/SysctlByte.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace platform {
namespace {

TEST(SysctlByte, ReadsTheFirstByteOrNothing)
{
    kvtest::TempDir dir;
    struct Case {
        const char* name;
        const char* text; // nullptr: no such file
        std::optional<char> byte;
    };
    for (const Case& c : {Case{"on", "1\n", '1'}, Case{"off", "0\n", '0'}, Case{"bare", "2", '2'},
                          Case{"empty", "", std::nullopt}, Case{"missing", nullptr, std::nullopt}}) {
        if (c.text != nullptr) {
            kvtest::writeText(dir.file(c.name), c.text);
        }
        EXPECT_EQ(readSysctlByte(dir.file(c.name)), c.byte) << c.name;
    }
    // A directory opens but has no byte to read.
    EXPECT_EQ(readSysctlByte(dir.path()), std::nullopt);
}

} // namespace
} // namespace platform
