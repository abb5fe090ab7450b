// Consistency of the stack's TCP state, checked from outside after any input: the books of every
// connection's queues and windows, and the lists and index that hold the connections. For fuzz
// targets and tests; reads the stack's internals, changes nothing. Stack thread only.
#pragma once

#include <string>

namespace kvtest {

// The first broken invariant, described; empty when all hold.
std::string tcpInvariantViolation();

} // namespace kvtest
