/*
 * Checks that removeOwnGeositeFile deletes a file only if it really lies inside the data folder
 * and has an accepted owner or group. Each table row builds its own file below a temporary root,
 * offers it for removal and then looks at the disk as well as the return value. The table needs
 * root rights, because it gives files to other owners.
 */
#include "dispatcher/router/GeositeFileRemoval.h"

#include <grp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace dispatcher {
namespace {

namespace fs = std::filesystem;

// Serves as both user and group id. The HelperGroup row therefore expects the system's nogroup
// group to have this id.
constexpr uid_t kNobody = 65534;

struct RemovalCase {
    const char* name;
    // Makes the file to offer for removal below root and returns its path; data folder is root/data.
    std::function<std::string(const fs::path& root)> make;
    // Group name passed in the settings; naming nogroup is what turns the refused kNobody file
    // into a removable one.
    const char* helperGroup;
    bool removed;
};

// Creates missing parent folders, so rows can place files outside the data folder too. The
// temporary stream closes at the end of its statement, so the content is written before the owner
// changes.
std::string plainFile(const fs::path& path, uid_t uid = 0, gid_t gid = 0)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "geosite";
    // EXPECT and not ASSERT, since gtest's fatal assertions work only in functions that return
    // void.
    EXPECT_EQ(chown(path.c_str(), uid, gid), 0);
    return path.string();
}

class GeositeRemoval : public ::testing::TestWithParam<RemovalCase> {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time out of each other's
        // folders.
        m_root = fs::temp_directory_path() / ("kv-geosite-removal-" + std::to_string(getpid()));
        // Must exist for every row; otherwise the outside-folder rows could be refused merely for
        // a missing data folder.
        fs::create_directories(m_root / "data");
    }
    void TearDown() override { fs::remove_all(m_root); }
    fs::path m_root;
};

TEST_P(GeositeRemoval, RemovesOnlyOwnFiles)
{
    // Without root, chown to another user fails and the ownership rows would test nothing.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files other owners";
    }
    const std::string path = GetParam().make(m_root);
    GeositeFileSettings settings{(m_root / "data").string(), GetParam().helperGroup};
    std::string reason;
    EXPECT_EQ(removeOwnGeositeFile(path, settings, reason), GetParam().removed) << reason;
    // Looks at the path itself without following a link, so the symlink row checks that the link
    // is still there, not its target.
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), !GetParam().removed);
    EXPECT_TRUE(GetParam().removed || !reason.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, GeositeRemoval,
    ::testing::Values(
        RemovalCase{"RootOwnedInDataFolder", [](const fs::path& r) { return plainFile(r / "data/geosite.dat"); }, "",
                    true},
        RemovalCase{"InSubfolder", [](const fs::path& r) { return plainFile(r / "data/sub/geosite.dat"); }, "", true},
        RemovalCase{"OwnedBySomeoneElse",
                    [](const fs::path& r) { return plainFile(r / "data/geosite.dat", kNobody, kNobody); }, "", false},
        RemovalCase{"HelperGroup",
                    [](const fs::path& r) { return plainFile(r / "data/geosite.dat", kNobody, kNobody); }, "nogroup",
                    true},
        RemovalCase{"OutsideDataFolder", [](const fs::path& r) { return plainFile(r / "etc/passwd"); }, "", false},
        RemovalCase{"DotDotEscape",
                    [](const fs::path& r) {
                        plainFile(r / "etc/passwd");
                        // Starts with the data folder's path as text but leads to etc below the
                        // root, so a plain prefix comparison would accept it.
                        return (r / "data/../etc/passwd").string();
                    },
                    "", false},
        RemovalCase{"SymlinkToOutside",
                    [](const fs::path& r) {
                        // The target is owned by root, so ownership gives no ground for refusal;
                        // only its real location does.
                        const std::string target = plainFile(r / "etc/shadow");
                        fs::create_symlink(target, r / "data/geosite.dat");
                        return (r / "data/geosite.dat").string();
                    },
                    "", false},
        RemovalCase{"FolderNamePrefixIsNotInside", [](const fs::path& r) { return plainFile(r / "data2/geosite.dat"); },
                    "", false},
        RemovalCase{"Directory",
                    [](const fs::path& r) {
                        // Inside the folder and created by root, so the refusal must come from its
                        // not being a regular file.
                        fs::create_directories(r / "data/dir");
                        return (r / "data/dir").string();
                    },
                    "", false}),
    [](const ::testing::TestParamInfo<RemovalCase>& info) { return info.param.name; });

// With no data folder nothing can lie inside it, so even an existing system file has to be left
// alone.
TEST(GeositeRemovalSettings, MissingDataFolderRemovesNothing)
{
    std::string reason;
    EXPECT_FALSE(removeOwnGeositeFile("/etc/hostname", {"/nonexistent-kv-folder", ""}, reason));
    EXPECT_TRUE(fs::exists("/etc/hostname"));
}

} // namespace
} // namespace dispatcher
