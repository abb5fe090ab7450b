// Starting one control object among several from a document: a start that throws (an address
// that is no numeric address, a socket that cannot be made) refuses that object alone, with a
// line naming it and its address, and the objects after it still start.
#pragma once

#include <functional>
#include <string>

namespace kvproxy {

// Runs `start`; true when it returned. An exception it throws is logged as error ("start <name>
// control session refused, address:<address>, message:<what>") and false is answered.
bool startControlGuarded(const std::string& name, const std::string& address, const std::function<void()>& start);

} // namespace kvproxy
