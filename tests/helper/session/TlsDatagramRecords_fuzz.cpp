// Fuzz target for the TLS datagram tunnels' record reader: the input is the relay's stream, fed in
// pieces whose sizes come from its first byte. Every record is judged once, and what was fed is
// either judged or still buffered.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "session/TlsDatagramRecords.h"

using namespace kvproxy::relay;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const size_t step = static_cast<size_t>(data[0] % 32) + 1;
    TlsRecordReader reader(static_cast<uint16_t>(data[0]));
    size_t fed = 0;
    size_t judged = 0;
    for (size_t pos = 1; pos < size; pos += step) {
        const size_t n = std::min(step, size - pos);
        reader.feed(Bytes(data + pos, n));
        fed += n;
        while (const auto event = reader.next()) {
            judged += event->recordSize + kRecordLengthSize;
            if (event->payload.size() > event->recordSize) {
                std::abort();
            }
            if (event->kind == RecordEvent::Kind::Registered && !reader.registered()) {
                std::abort();
            }
        }
    }
    if (judged + reader.buffered() != fed) {
        std::abort();
    }
    return 0;
}
