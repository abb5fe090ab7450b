// Drives a relay session's ping bookkeeping with replies whose payloads come from the input, as
// the node and the tunnel send them back, between steps, loss marks and expiries: nothing may
// crash, and every report document is JSON the app can read.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <rapidjson/document.h>

#include "ping/DelayRecords.h"

namespace {

// Takes up to `count` bytes from the front of the input.
std::string take(const uint8_t*& data, size_t& size, size_t count)
{
    count = std::min(count, size);
    std::string bytes(reinterpret_cast<const char*>(data), count);
    data += count;
    size -= count;
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kvproxy::DelayRecords records;
    int64_t now = 0;
    while (size > 0) {
        const uint8_t op = data[0];
        ++data;
        --size;
        now += static_cast<int64_t>(op) * 1'000'000'000 / 8;
        switch (op % 5) {
        case 0:
            records.add(take(data, size, op % 7));
            break;
        case 1: {
            static const char* const kLines[] = {"tunnel", "local", "other"};
            records.onReply(take(data, size, op % 7), kLines[op % 3], now);
            break;
        }
        case 2:
            records.markLost(now);
            break;
        case 3:
            records.expire(now);
            break;
        default: {
            const std::string report =
                records.buildDocument(op & 0x80 ? "DELAY_DETECTION_CURRENT" : "DELAY_DETECTION_AVERAGE", "192.0.2.1");
            rapidjson::Document document;
            document.Parse(report.c_str(), report.size());
            if (document.HasParseError() || !document.IsObject()) {
                std::abort();
            }
            records.lastTwoLost(op & 1);
        }
        }
    }
    return 0;
}
