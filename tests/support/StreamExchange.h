// A client's whole exchange with one of the engine's loopback TCP listeners (the HTTP filter's
// hand-back port, the hook listeners) whose loop runs on the test thread between steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kvtest {

// Connects `fd` (-1: a new socket of the test's own) to 127.0.0.1:`port`, sends `bytes` in pieces
// of `piece` bytes with a turn of `pump` (the engine's loop) after each, ends its sending direction
// and reads, with turns of `pump` between reads, until the end of the stream or a reset (or the
// bound of a wait for what is sure to come passed); what came back. The socket is closed.
// `checkSends`: each send must take some bytes (a failed one is a test failure).
std::string exchangeInPieces(uint16_t port, const std::string& bytes, size_t piece, const std::function<void()>& pump,
                             int fd = -1, bool checkSends = false);

} // namespace kvtest
