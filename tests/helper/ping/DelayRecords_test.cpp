// The ping lines' bookkeeping: answers, losses, the 120-second window and the report documents,
// driven with explicit monotonic times.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include "ping/DelayRecords.h"

namespace kvtest {

namespace {

using kvproxy::DelayRecords;
using kvproxy::NetFlowInfo;

// Nanoseconds in a millisecond: the records take their times in nanoseconds, while the tests think
// in milliseconds.
constexpr int64_t kMs = 1'000'000;

// A step at `ms` whose lines sent as given (0: the line did not exist).
void step(DelayRecords& records, int64_t ms, bool local = true, bool tunnel = true)
{
    // The send time's text is also the ping's key, so a reply to the step at 1000 must carry
    // "1000". Steps need a time above 0, since 0 stands for a missing line.
    auto record = records.add(std::to_string(ms));
    record->localSendTime = local ? ms * kMs : 0;
    record->tunnelSendTime = tunnel ? ms * kMs : 0;
}

// The parser copies the strings into the document, so passing a temporary report is fine.
rapidjson::Document parse(const std::string& text)
{
    rapidjson::Document document;
    document.Parse(text.c_str());
    return document;
}

// The tunnel's delay is 1012 - 1000 = 12; had the duplicate counted, it would be 50. The local
// answer comes after the loss mark, so that ping stays lost and shows -1.
TEST(DelayRecordsTest, OnlyTheFirstAnswerOfAWaitingPingCounts)
{
    DelayRecords records;
    step(records, 1000);
    records.onReply("1000", "tunnel", 1012 * kMs);
    records.onReply("1000", "tunnel", 1050 * kMs); // duplicate
    records.onReply("1000", "other", 1013 * kMs);  // no such line
    records.onReply("999", "local", 1013 * kMs);   // no such ping
    // Only the local line is still waiting here, so only its loss count goes up.
    records.markLost(1100 * kMs);
    records.onReply("1000", "local", 1200 * kMs); // after it was marked lost
    const auto current = parse(records.buildDocument("DELAY_DETECTION_CURRENT", "10.0.0.1"));
    EXPECT_EQ(current["data"]["tunnel"]["delay"]["value"].GetInt(), 12);
    EXPECT_EQ(current["data"]["local"]["delay"]["value"].GetInt(), -1);
    EXPECT_EQ(records.localLossTimes(), 1);
    EXPECT_EQ(records.tunnelLossTimes(), 0);
}

// The text is compared whole because parsing would hide the member order, which differs between
// the lines: "ip" comes before "ping_times" for local and after it for tunnel. The tunnel lost 1
// of 2 pings, hence 50 %.
TEST(DelayRecordsTest, DocumentsHaveTheirMembersInOrder)
{
    DelayRecords records;
    step(records, 5000);
    records.onReply("5000", "local", 5007 * kMs);
    records.onReply("5000", "tunnel", 5009 * kMs);
    step(records, 8000);
    records.onReply("8000", "local", 8003 * kMs);
    records.markLost(8100 * kMs);
    EXPECT_EQ(records.buildDocument("DELAY_DETECTION_CURRENT", "10.0.0.1"),
              "{\"type\":\"network\",\"eventName\":\"DELAY_DETECTION_CURRENT\",\"errorCode\":0,\"data\":{"
              "\"local\":{\"delay\":{\"value\":3,\"unit\":\"ms\"},\"pack_loss\":{\"value\":0,\"loss_times\":0,"
              "\"unit\":\"%\"},\"ip\":\"10.0.0.1\",\"ping_times\":2},"
              "\"tunnel\":{\"delay\":{\"value\":-1,\"unit\":\"ms\"},\"pack_loss\":{\"value\":50,\"loss_times\":1,"
              "\"unit\":\"%\"},\"ping_times\":2,\"ip\":\"10.0.0.1\"}}}");
    // Lost pings stay out of the average: the tunnel's is 9 from its single answer, not 9 / 2.
    const auto average = parse(records.buildDocument("DELAY_DETECTION_AVERAGE", "10.0.0.1"));
    EXPECT_STREQ(average["eventName"].GetString(), "DELAY_DETECTION_AVERAGE");
    EXPECT_EQ(average["data"]["local"]["delay"]["value"].GetInt(), 5); // (7 + 3) / 2
    EXPECT_EQ(average["data"]["tunnel"]["delay"]["value"].GetInt(), 9);
}

// The fraction is cut off: 1 of 12 is 8.33 %, reported as 8. The steps span 33 seconds, well
// inside the window.
TEST(DelayRecordsTest, LossIsAPercentageOfTheRecords)
{
    DelayRecords records;
    for (int i = 0; i < 12; ++i) {
        step(records, 1000 + i * 3000);
        records.onReply(std::to_string(1000 + i * 3000), "tunnel", (1001 + i * 3000) * kMs);
        if (i != 4) {
            records.onReply(std::to_string(1000 + i * 3000), "local", (1001 + i * 3000) * kMs);
        }
    }
    records.markLost(40000 * kMs);
    const auto document = parse(records.buildDocument("DELAY_DETECTION_CURRENT", ""));
    EXPECT_EQ(document["data"]["local"]["pack_loss"]["value"].GetInt(), 8); // 1 of 12
    EXPECT_EQ(document["data"]["local"]["ping_times"].GetInt(), 12);
}

// An answer in the same instant gives a delay of 0, which both documents show as -1, the value a
// lost ping has too.
TEST(DelayRecordsTest, ZeroDelaysCountButShowAsUnknown)
{
    DelayRecords records;
    step(records, 1000);
    records.onReply("1000", "local", 1000 * kMs);
    const auto current = parse(records.buildDocument("DELAY_DETECTION_CURRENT", ""));
    EXPECT_EQ(current["data"]["local"]["delay"]["value"].GetInt(), -1);
    const auto average = parse(records.buildDocument("DELAY_DETECTION_AVERAGE", ""));
    EXPECT_EQ(average["data"]["local"]["delay"]["value"].GetInt(), -1);
}

// The argument picks the line, true for tunnel and false for local. The tunnel misses both pings;
// the local line misses the first but answers the second.
TEST(DelayRecordsTest, TwoLostPingsInARowMarkALineDead)
{
    DelayRecords records;
    step(records, 1000);
    EXPECT_FALSE(records.lastTwoLost(true)) << "fewer than two records";
    records.markLost(2000 * kMs);
    step(records, 3000);
    records.onReply("3000", "local", 3002 * kMs);
    records.markLost(4000 * kMs);
    EXPECT_TRUE(records.lastTwoLost(true));
    EXPECT_FALSE(records.lastTwoLost(false)) << "the local line answered its last ping";
}

// The walk goes from the oldest record and stops at the first that stays. Every leaving record
// takes its losses out of the counts.
TEST(DelayRecordsTest, RecordsLeaveTheWindowWithTheirStatistics)
{
    DelayRecords records;
    step(records, 1000);
    records.onReply("1000", "local", 1010 * kMs);
    step(records, 4000, true, false); // the tunnel line did not exist: leaves at the first walk
    step(records, 7000);
    records.markLost(7500 * kMs);
    // The step without a tunnel ping counts as a tunnel loss as well, which makes 3.
    EXPECT_EQ(records.tunnelLossTimes(), 3);
    records.expire(7600 * kMs);
    EXPECT_EQ(records.size(), 3u) << "the record without a tunnel ping waits behind the older one";
    // One nanosecond past the first record's window: it leaves, the one without a tunnel ping
    // follows, and the step at 7000 stays with one loss on each line.
    records.expire(1000 * kMs + DelayRecords::kWindowNs + 1);
    EXPECT_EQ(records.size(), 1u);
    EXPECT_EQ(records.tunnelLossTimes(), 1);
    EXPECT_EQ(records.localLossTimes(), 1);
    // The counts go to 0 while a lost record is still held; its later expiry must not take them to
    // -1.
    records.resetStatistics();
    records.expire(8000 * kMs + DelayRecords::kWindowNs);
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(records.localLossTimes(), 0) << "never below 0 after a reset";
}

} // namespace

} // namespace kvtest
