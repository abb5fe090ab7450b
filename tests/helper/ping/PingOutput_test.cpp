// The ping output files: records buffered and written 100 at a time to a temporary CSV file, then
// joined into "ping.csv" with an entry in "index.json" at stop.
#include "ping/PingOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <rapidjson/document.h>

#include "support/TempDir.h"

namespace kvproxy {
namespace {

namespace fs = std::filesystem;

class PingOutputTest : public ::testing::Test {
protected:
    // A subfolder that does not exist until init makes it, which is why a test that needs files
    // there beforehand creates it first.
    std::string folder() const { return dir.path() + "/out"; }
    std::vector<std::string> tempFiles() const
    {
        std::vector<std::string> names;
        // The iterator throws when the folder is missing, so call this only between a successful
        // init and stop.
        for (const auto& entry : fs::directory_iterator(folder() + "/temp")) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    kvtest::TempDir dir;
    PingOutput output;
};

TEST_F(PingOutputTest, RecordsGoOutAHundredAtATimeAndJoinAtStop)
{
    ASSERT_TRUE(output.init("game", "hk", folder(), 3600));
    // The temporary file exists, with its header line, before any record is added.
    ASSERT_EQ(tempFiles().size(), 1u);
    const std::string temp = folder() + "/temp/" + tempFiles()[0];
    EXPECT_EQ(tempFiles()[0], std::to_string(output.startTimestamp()));
    for (int i = 0; i < 99; ++i) {
        output.addRecord(PingRecord::make("gateway", "10.0.0.1", "icmp", "local", "", i));
    }
    EXPECT_EQ(kvtest::readText(temp), "type,from,ip,area,protocol,timstamp,delay\n") << "99 records wait";
    // The full type of a direct detection point fits, and a failed ping is -1.
    output.addRecord(PingRecord::make("detection_point_local", "1.2.3.4", "icmp", "local", "direct", -1));
    // That was the hundredth record, which triggers the write: one header line plus 100 records
    // makes 101 line ends.
    const std::string written = kvtest::readText(temp);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 101);
    // The columns do not follow the argument order of make: the last argument, from, is written
    // second, and area comes before protocol.
    EXPECT_NE(written.find("gateway,,10.0.0.1,local,icmp,"), std::string::npos) << "an empty from: two commas";
    EXPECT_NE(written.find("detection_point_local,direct,1.2.3.4,local,icmp,"), std::string::npos);
    EXPECT_EQ(written.substr(written.size() - 3), "-1\n");
    // Record 101 starts a new batch that never fills, so only stop can bring it to disk.
    output.addRecord(PingRecord::make("public", "8.8.8.8", "icmp", "local", "", 12));
    const uint64_t started = output.startTimestamp();
    output.stop();

    EXPECT_FALSE(fs::exists(folder() + "/temp"));
    const std::string joined = kvtest::readText(folder() + "/ping.csv");
    // One header plus 101 records: joining does not repeat the header.
    EXPECT_EQ(std::count(joined.begin(), joined.end(), '\n'), 102) << "the buffered record was written at stop";
    rapidjson::Document index;
    index.Parse(kvtest::readText(folder() + "/index.json").c_str());
    ASSERT_TRUE(index.IsObject());
    ASSERT_EQ(index["fileList"].Size(), 1u);
    const auto& entry = index["fileList"][0];
    EXPECT_STREQ(entry["gamename"].GetString(), "game");
    EXPECT_STREQ(entry["zonename"].GetString(), "hk");
    EXPECT_STREQ(entry["filename"].GetString(), "ping.csv");
    // The path ends in a slash, so filepath and filename join directly into the full name.
    EXPECT_EQ(entry["filepath"].GetString(), folder() + "/");
    EXPECT_EQ(entry["startTimestamp"].GetUint64(), started);
    // A quick run may start and stop within the same timestamp, so equality is allowed.
    EXPECT_GE(entry["stopTimestamp"].GetInt64(), static_cast<int64_t>(started));
}

TEST_F(PingOutputTest, AnIndexWithAByteOrderMarkKeepsItsEntriesAndOldFilesLeaveTheWindow)
{
    ASSERT_TRUE(output.init("game", "hk", folder(), 60));
    // A temporary file from long before the window is not joined.
    kvtest::writeText(folder() + "/temp/1000", "type,from,ip,area,protocol,timstamp,delay\nold,,1,2,3,4,5\n");
    // Written after init, since init empties the folder and would have removed this index.
    kvtest::writeText(folder() + "/index.json", "\xEF\xBB\xBF{\"fileList\":[{\"filename\":\"earlier.csv\"}]}");
    output.stop();
    EXPECT_EQ(kvtest::readText(folder() + "/ping.csv").find("old,"), std::string::npos);
    const std::string text = kvtest::readText(folder() + "/index.json");
    // Searching backwards from position 0 makes this a starts-with test: the byte order mark is
    // gone, the earlier entry comes first and the new one follows it.
    EXPECT_EQ(text.rfind("{\"fileList\":[{\"filename\":\"earlier.csv\"},{", 0), 0u) << text;
}

TEST_F(PingOutputTest, WithoutInitRecordsAreDroppedAndAnEmptyPathIsRefused)
{
    EXPECT_FALSE(output.init("game", "hk", "", 60));
    // A hundred records would fill a batch, so this also shows that no write is attempted without
    // a file.
    for (int i = 0; i < 100; ++i) {
        output.addRecord(PingRecord::make("gateway", "10.0.0.1", "icmp", "local", "", i));
    }
    EXPECT_EQ(output.buffered(), 0u);
    output.stop(); // nothing prepared: nothing to remove
}

TEST_F(PingOutputTest, InitEmptiesItsFolder)
{
    fs::create_directories(folder());
    kvtest::writeText(folder() + "/ping.csv", "stale");
    ASSERT_TRUE(output.init("game", "hk", folder(), 60));
    // Checked before stop, because stop writes a ping.csv of its own.
    EXPECT_FALSE(fs::exists(folder() + "/ping.csv"));
    output.stop();
}

} // namespace
} // namespace kvproxy
