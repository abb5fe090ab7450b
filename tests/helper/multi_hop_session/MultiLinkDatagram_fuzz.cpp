// Fuzz target for the multi-link datagram reader: a datagram read as whole or fragment must have
// its header within the bytes, and the duplicate window takes any sequence.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "multi_hop_session/MultiLinkDatagram.h"

using namespace kvproxy::hop;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const DatagramView view = readDatagram({data, size});
    if ((view.status == DatagramView::Status::Whole || view.status == DatagramView::Status::Fragment) &&
        (view.headerSize > size || view.headerSize < kWholeHeaderSize)) {
        std::abort();
    }
    DuplicateWindow window;
    for (size_t i = 0; i + 4 <= size; i += 4) {
        window.accept(static_cast<uint32_t>(data[i] | data[i + 1] << 8 | data[i + 2] << 16 |
                                            static_cast<uint32_t>(data[i + 3]) << 24));
    }
    return 0;
}
