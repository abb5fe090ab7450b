// The records of the TLS datagram tunnels: framing in any pieces, the relay's reply judged on whole
// records only, failure messages, and records that are no datagram.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/TlsDatagramRecords.h"
#include "support/HexBytes.h"

namespace {

using namespace kvproxy::relay;
using kvtest::fromHex;
using kvtest::toHex;
using Kind = RecordEvent::Kind;

// Builds records from hex, feeds them to a TlsRecordReader and compares the events it returns with
// the expected ones. record() puts a two-byte length in front of a body, kReply is the 14-byte
// body that registers a fresh reader, and kinds() drains the reader until next() has no event
// left. The order matters: events come out in stream order, and registered() is checked after
// draining because it reflects the records judged so far.
std::vector<uint8_t> record(const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> out(2);
    EXPECT_TRUE(writeRecordLength(body.size(), out));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

const std::vector<uint8_t> kReply = fromHex("0500000000000000000001020304");

std::vector<Kind> kinds(TlsRecordReader& reader)
{
    std::vector<Kind> out;
    while (auto event = reader.next()) {
        out.push_back(event->kind);
    }
    return out;
}

TEST(TlsDatagramRecords, FramesRecordsFromAnyPieces)
{
    std::vector<uint8_t> stream = record(kReply);
    // After the four leading bytes come port 0x0035, which is 53, four address bytes and the
    // payload aabbcc. With its prefix this record takes 15 bytes and the reply 16, so the stream
    // is 31 bytes and step 16 cuts exactly between the two.
    const std::vector<uint8_t> data = record(fromHex("00060000 0035 08080808 aabbcc"));
    stream.insert(stream.end(), data.begin(), data.end());
    for (size_t step : {size_t{1}, size_t{2}, size_t{5}, size_t{16}, stream.size()}) {
        TlsRecordReader reader;
        std::vector<Kind> seen;
        std::string delivered;
        for (size_t i = 0; i < stream.size(); i += step) {
            // The minimum keeps the last piece inside the stream: with step 5 the piece at offset
            // 30 is a single byte.
            reader.feed(std::span(stream).subspan(i, std::min(step, stream.size() - i)));
            while (auto event = reader.next()) {
                seen.push_back(event->kind);
                if (event->kind == Kind::Deliver) {
                    delivered += toHex(event->payload);
                    EXPECT_EQ(event->source.port, 53);
                }
            }
        }
        EXPECT_EQ(seen, (std::vector<Kind>{Kind::Registered, Kind::Deliver})) << step;
        EXPECT_EQ(delivered, "aabbcc");
        EXPECT_EQ(reader.buffered(), 0u);
    }
}

TEST(TlsDatagramRecords, AFourteenByteContinuationIsNoReply)
{
    // A 24-byte datagram record whose last 14 bytes look like the relay's reply, arriving as 12
    // and 14 bytes: the second piece is the rest of a datagram, not a reply.
    std::vector<uint8_t> body = fromHex("00060000 1f90 0a000001");
    body.insert(body.end(), kReply.begin(), kReply.end());
    const std::vector<uint8_t> stream = record(body);
    TlsRecordReader reader;
    // Twelve bytes are the length prefix and the ten bytes before the payload, so the second piece
    // starts exactly at the embedded reply. The prefix names 24 bytes and only ten have arrived,
    // hence no event yet.
    reader.feed(std::span(stream).first(12));
    EXPECT_FALSE(reader.next());
    reader.feed(std::span(stream).subspan(12));
    const auto event = reader.next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, Kind::Deliver);
    EXPECT_EQ(toHex(event->payload), toHex(kReply));
    EXPECT_FALSE(reader.registered());
}

TEST(TlsDatagramRecords, ABadRecordLeavesTheUploadOpen)
{
    TlsRecordReader reader;
    std::vector<uint8_t> stream = record(kReply);
    // In turn: an empty body, one that ends after the port, one starting with 04 instead of 00,
    // and one whose second byte is 07 instead of 06. Each must cost only its own record, so the
    // good one behind them is still found.
    for (const char* bad : {"", "000600000035", "04060000 0035 7f000001", "00070000 0035 7f000001 00"}) {
        const std::vector<uint8_t> junk = record(fromHex(bad));
        stream.insert(stream.end(), junk.begin(), junk.end());
    }
    const std::vector<uint8_t> good = record(fromHex("00060000 0035 7f000001 01"));
    stream.insert(stream.end(), good.begin(), good.end());
    reader.feed(stream);
    EXPECT_EQ(kinds(reader), (std::vector<Kind>{Kind::Registered, Kind::Dropped, Kind::Dropped, Kind::Dropped,
                                                Kind::Dropped, Kind::Deliver}));
    EXPECT_TRUE(reader.registered());
}

TEST(TlsDatagramRecords, FailureMessagesEndTheRegistration)
{
    TlsRecordReader reader;
    reader.feed(record(kReply));
    reader.feed(record(kReply));
    EXPECT_EQ(kinds(reader), (std::vector<Kind>{Kind::Registered, Kind::Ignored}));
    reader.feed(record(fromHex("0501000000000000000000000000")));
    EXPECT_EQ(kinds(reader), (std::vector<Kind>{Kind::Refused}));
    EXPECT_FALSE(reader.registered());
    // The refusal cleared the registration, so this reply counts as Registered again, whereas the
    // repeated one above was Ignored.
    reader.feed(record(kReply));
    reader.feed(record(fromHex("0503000000000000000000000000")));
    EXPECT_EQ(kinds(reader), (std::vector<Kind>{Kind::Registered, Kind::Closed}));
    EXPECT_FALSE(reader.registered());
}

TEST(TlsDatagramRecords, TheLengthPrefixNamesAtMost65535Bytes)
{
    std::vector<uint8_t> out(2);
    ASSERT_EQ(writeRecordLength(65535, out), 2u);
    EXPECT_EQ(toHex(out), "ffff");
    EXPECT_FALSE(writeRecordLength(65536, out));
    std::vector<uint8_t> small(1);
    EXPECT_FALSE(writeRecordLength(1, small));
    // The prefix names three bytes and two are there, so the record is incomplete. An empty record
    // is complete, and its size of 2 is the prefix alone.
    EXPECT_EQ(readRecord(fromHex("0003 aabb")).status, RecordView::Status::NeedMore);
    EXPECT_EQ(readRecord(fromHex("0000")).size, 2u);
}

} // namespace
