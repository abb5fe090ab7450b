// The BitTorrent ruler's payload tests, each first payload offered as it comes off a flow: the
// tracker's HTTP announce (and the scrape it must not take), the peer handshake, the DHT queries,
// the UDP tracker's connect request (every byte of its protocol id checked), payloads too short to
// tell, and payloads of a protocol the ruler does not judge. A payload it takes says which test
// took it in the debug log.
#include "protocol/BTRuler.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "helper/session/RecordingSession.h"
#include "support/LogCapture.h"

namespace kvtest {
namespace {

constexpr uint8_t kIcmp = 1;
constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;

std::vector<uint8_t> bytesOf(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> prefix(const std::vector<uint8_t>& bytes, size_t size)
{
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

std::vector<uint8_t> join(std::vector<uint8_t> head, const std::vector<uint8_t>& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// 0x13, "BitTorrent protocol", 8 reserved bytes, a 20-byte info hash and a 20-byte peer id.
std::vector<uint8_t> peerHandshake()
{
    std::vector<uint8_t> bytes = join({0x13}, bytesOf("BitTorrent protocol"));
    bytes.resize(28, 0);
    bytes.resize(48, 0xAB);
    bytes.resize(68, 0xCD);
    return bytes;
}

// The UDP tracker protocol's fixed id, then the connect action (0) and a transaction id.
const std::vector<uint8_t> kTrackerId = {0x00, 0x00, 0x04, 0x17, 0x27, 0x10, 0x19, 0x80};

std::vector<uint8_t> connectRequest()
{
    return join(kTrackerId, {0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78});
}

struct PayloadCase {
    const char* name;
    std::vector<uint8_t> payload;
    uint8_t protocol;
    const char* found; // the debug line of the test that took it; nullptr when it is no BitTorrent
};

bool matches(const std::vector<uint8_t>& payload, uint8_t protocol)
{
    return kvproxy::BTRuler().matchPayload(bufferOf(payload), protocol);
}

TEST(BTRulerPayloads, EachTestTakesItsOwnPayloadsOnly)
{
    const std::string getPeers = "d1:ad2:id20:abcdefghij0123456789e1:q9:get_peers1:t2:aa1:y1:qe";
    const std::string ping = "d1:ad2:id20:abcdefghij0123456789e1:q4:ping1:t2:aa1:y1:qe";
    // An announce opens with the connection id the tracker gave, then action 1.
    const std::vector<uint8_t> announce = {0x41, 0x72, 0x71, 0x01, 0x9A, 0x22, 0x01, 0x0C, 0, 0, 0, 1, 0, 0, 0, 7};
    const PayloadCase cases[] = {
        {"HTTP announce", bytesOf("GET /announce?info_hash=%12%34&peer_id=-XX0001-&port=6881 HTTP/1.1\r\n"), kTcp,
         "Tracker http request found."},
        {"its first 12 characters alone", bytesOf("GET /announc"), kTcp, "Tracker http request found."},
        {"HTTP scrape", bytesOf("GET /scrape?info_hash=%12%34 HTTP/1.1\r\n"), kTcp, nullptr},
        {"11 bytes of an announce", bytesOf("GET /announ"), kTcp, nullptr},
        {"other HTTP", bytesOf("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n"), kTcp, nullptr},
        {"peer handshake", peerHandshake(), kTcp, "BitTorrent protocol found."},
        {"its first 20 bytes alone", prefix(peerHandshake(), 20), kTcp, "BitTorrent protocol found."},
        {"the handshake cut to 19 bytes", prefix(peerHandshake(), 19), kTcp, nullptr},
        {"another length byte", join({0x14}, bytesOf("BitTorrent protocol....")), kTcp, nullptr},
        {"DHT query d1:q20", bytesOf("d1:q20:abcdefghij0123456789e"), kUdp, "DHT query found."},
        {"d1:q20 alone", bytesOf("d1:q20"), kUdp, "DHT query found."},
        {"DHT get_peers", bytesOf(getPeers), kUdp, "DHT get_peers found."},
        {"DHT ping", bytesOf(ping), kUdp, nullptr},
        {"5 bytes opening with d", bytesOf("d1:q2"), kUdp, nullptr},
        {"one byte d", bytesOf("d"), kUdp, nullptr},
        {"UDP tracker connect", connectRequest(), kUdp, "Tracker udp connect request found."},
        {"the protocol id alone", kTrackerId, kUdp, "Tracker udp connect request found."},
        {"7 bytes of the protocol id", prefix(kTrackerId, 7), kUdp, nullptr},
        {"UDP tracker announce", announce, kUdp, nullptr},
        {"the handshake over UDP", peerHandshake(), kUdp, nullptr},
        {"an announce over UDP", bytesOf("GET /announce?info_hash=%12"), kUdp, nullptr},
        {"DHT query over TCP", bytesOf("d1:q20:abcdefghij0123456789e"), kTcp, nullptr},
        {"connect request over TCP", connectRequest(), kTcp, nullptr},
        {"handshake as protocol 1", peerHandshake(), kIcmp, nullptr},
        {"connect request as protocol 1", connectRequest(), kIcmp, nullptr},
        {"DHT query as protocol 1", bytesOf("d1:q20:abcdefghij0123456789e"), kIcmp, nullptr},
    };
    for (const PayloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(matches(c.payload, c.protocol), c.found != nullptr);
        if (c.found != nullptr) {
            EXPECT_TRUE(log.contains(c.found)) << log.text();
        } else {
            EXPECT_EQ(log.count("found."), 0u) << log.text();
        }
    }
}

// Every byte of the tracker's protocol id counts: a connect request with any one of them changed
// is no BitTorrent.
TEST(BTRulerPayloads, EveryByteOfTheTrackerIdIsChecked)
{
    ASSERT_TRUE(matches(connectRequest(), kUdp));
    for (size_t at = 0; at < kTrackerId.size(); ++at) {
        for (uint8_t flip : {0x01, 0x80}) {
            std::vector<uint8_t> payload = connectRequest();
            payload[at] ^= flip;
            EXPECT_FALSE(matches(payload, kUdp)) << "byte " << at << " changed by " << int{flip};
        }
    }
}

TEST(BTRulerPayloads, NoPayloadIsNoBitTorrent)
{
    const kvproxy::BTRuler ruler;
    EXPECT_EQ(ruler.getName(), "BT");
    EXPECT_FALSE(ruler.matchPayload(kvproxy::BufferPtr(), kTcp));
    EXPECT_FALSE(ruler.matchPayload(bufferOf({}), kUdp));
}

} // namespace
} // namespace kvtest
