// The BitTorrent payload tests: fixed prefixes, and for bencoded UDP payloads a search for the
// get_peers query.
#include "protocol/BTRuler.h"

#include <cstring>
#include <string_view>

#include "common/FarloLog.h"
#include "common/StringUtils.h"

namespace kvproxy {

namespace {

constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;

bool startsWith(const uint8_t* data, size_t size, std::string_view prefix)
{
    return size >= prefix.size() && std::memcmp(data, prefix.data(), prefix.size()) == 0;
}

bool matchTcp(const uint8_t* data, size_t size)
{
    if (size < 12) {
        return false;
    }
    // An HTTP tracker's announce request (its first 12 characters).
    if (startsWith(data, size, std::string_view("GET /announce", 12))) {
        KV_LOG_DEBUG("Tracker http request found.");
        return true;
    }
    // The peer handshake opens with the length 19 and "BitTorrent protocol" (BEP 3).
    if (startsWith(data, size,
                   std::string_view("\x13"
                                    "BitTorrent protocol",
                                    20))) {
        KV_LOG_DEBUG("BitTorrent protocol found.");
        return true;
    }
    return false;
}

bool matchUdp(const uint8_t* data, size_t size)
{
    // DHT messages are bencoded dictionaries (BEP 5).
    if (data[0] == 'd') {
        if (startsWith(data, size, "d1:q20")) {
            KV_LOG_DEBUG("DHT query found.");
            return true;
        }
        // "1:q9:get_peers" anywhere in the message.
        if (toHexText(data, size).find("313a71393a6765745f7065657273") != std::string::npos) {
            KV_LOG_DEBUG("DHT get_peers found.");
            return true;
        }
    }
    // A UDP tracker's connect request opens with its fixed protocol id (BEP 15).
    static constexpr uint8_t kTrackerId[] = {0x00, 0x00, 0x04, 0x17, 0x27, 0x10, 0x19, 0x80};
    if (size >= sizeof(kTrackerId) && std::memcmp(data, kTrackerId, sizeof(kTrackerId)) == 0) {
        KV_LOG_DEBUG("Tracker udp connect request found.");
        return true;
    }
    return false;
}

} // namespace

bool BTRuler::matchPayload(const BufferPtr& payload, uint8_t protocol) const
{
    if (!payload || payload->empty() || payload->rawData() == nullptr) {
        return false;
    }
    if (protocol == kTcp) {
        return matchTcp(payload->data(), payload->size());
    }
    if (protocol == kUdp) {
        return matchUdp(payload->data(), payload->size());
    }
    return false;
}

} // namespace kvproxy
