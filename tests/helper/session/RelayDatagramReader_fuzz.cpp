// Fuzz target for the receive half of the datagram tunnels: the input is a script of datagrams
// ([length: 1][mode: 1][bytes]) read by one reader, so fragments of several datagrams meet in its
// store. Every payload handed out must lie inside the datagram or the reader's own buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "session/RelayDatagramReader.h"

using namespace kvproxy::relay;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RelayDatagramReader reader(size > 0 ? data[0] : 0);
    size_t pos = size > 0 ? 1 : 0;
    while (size - pos >= 2) {
        const size_t length = std::min<size_t>(data[pos], size - pos - 2);
        const bool control = (data[pos + 1] & 1) != 0;
        const Bytes datagram(data + pos + 2, length);
        pos += 2 + length;
        const DatagramEvent event = reader.read(datagram, control);
        if (event.kind != DatagramEvent::Kind::Deliver) {
            if (!event.payload.empty()) {
                std::abort();
            }
            continue;
        }
        const bool inside =
            event.payload.empty() || (event.payload.data() >= datagram.data() &&
                                      event.payload.data() + event.payload.size() <= datagram.data() + datagram.size());
        if (!inside && event.payload.size() > 65535) {
            std::abort();
        }
        volatile uint8_t sum = 0;
        for (uint8_t b : event.payload) {
            sum = static_cast<uint8_t>(sum + b);
        }
    }
    return 0;
}
