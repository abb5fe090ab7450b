/*
 * Checks that readRegularFile returns a whole file or an error with no bytes, and that an opened
 * RegularFile stays tied to the file it opened. The first test runs a table of paths and limits,
 * the second swaps the path under an open descriptor.
 */
#include "platform/file/RegularFile.h"

#include <gtest/gtest.h>

#include "support/FifoTrap.h"
#include "support/TempDir.h"

namespace platform {
namespace {

TEST(RegularFile, ReadsOnlyRegularFilesWithinTheirLimit)
{
    kvtest::TempDir dir;
    kvtest::writeText(dir.file("list"), "0123456789");
    kvtest::FifoTrap fifo(dir.file("fifo"));
    struct Case {
        std::string path;
        size_t limit;
        const char* error; // "" for a file read whole
    };
    // The limit is inclusive: ten bytes pass with limit 10 and fail with limit 9.
    for (const Case& c : {Case{dir.file("list"), 10, ""}, Case{dir.file("list"), 9, "larger than 9"},
                          Case{fifo.path(), 100, "not a regular file"}, Case{dir.path(), 100, "not a regular file"},
                          Case{"/dev/zero", 100, "not a regular file"}, Case{dir.file("none"), 100, "cannot open"}}) {
        // Starts non-empty so that a refusal which left old content behind would be noticed.
        std::string bytes = "old";
        std::string error;
        EXPECT_EQ(readRegularFile(c.path, c.limit, bytes, error), *c.error == '\0') << c.path;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.path << ": " << error;
        EXPECT_EQ(bytes, *c.error == '\0' ? "0123456789" : "") << c.path;
    }
    EXPECT_FALSE(fifo.done()) << "the open waited for a writer";
}

TEST(RegularFile, DescriptorPathNamesTheOpenFile)
{
    kvtest::TempDir dir;
    kvtest::writeText(dir.file("a"), "first");
    RegularFile file;
    std::string error;
    ASSERT_TRUE(file.open(dir.file("a"), error)) << error;
    // The path is replaced after the check: the descriptor's path still reads what was checked.
    kvtest::writeText(dir.file("b"), "second");
    // rename moves only the name: the first file's inode lives on while the descriptor holds it
    // open.
    ASSERT_EQ(std::rename(dir.file("b").c_str(), dir.file("a").c_str()), 0);
    EXPECT_EQ(kvtest::readText(file.descriptorPath()), "first");
}

} // namespace
} // namespace platform
