// Feeds arbitrary first bytes of a TCP connection, as a captured or redirected client sends them,
// to the request sniffer, whole and in reads of several sizes: nothing may crash, every way of
// cutting gives the same answer, the sniffer decides at the latest when the limit is reached,
// and a host it reads never carries a line break.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/RequestSniffer.h"

namespace {

constexpr size_t kLimit = 2048;

kvproxy::SniffedRequest sniffInPieces(std::string_view bytes, size_t piece)
{
    kvproxy::RequestSniffer sniffer(kLimit);
    kvproxy::SniffedRequest sniffed = sniffer.feed(bytes.substr(0, piece));
    for (size_t at = piece; at < bytes.size(); at += piece) {
        sniffed = sniffer.feed(bytes.substr(at, piece));
    }
    return sniffed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const kvproxy::SniffedRequest whole = sniffInPieces(bytes, bytes.size() + 1);
    if (!whole.decided && size >= kLimit) {
        std::abort();
    }
    if (whole.host.find_first_of("\r\n") != std::string::npos) {
        std::abort();
    }
    for (size_t piece : {size_t{1}, size_t{3}, size_t{61}}) {
        const kvproxy::SniffedRequest cut = sniffInPieces(bytes, piece);
        if (cut.decided != whole.decided || cut.host != whole.host || cut.protocol != whole.protocol ||
            cut.port != whole.port) {
            std::abort();
        }
    }
    return 0;
}
