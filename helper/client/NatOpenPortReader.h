// Reader of the split-flow rules' NAT-open ports ("divert"."natOpenPort"): the UDP source and
// destination ports whose flows get NAT-open treatment.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/ConfigNotes.h"
#include "common/JsonValue.h"

namespace kvproxy {

struct NatOpenPorts {
    std::vector<uint32_t> dstPorts; // in document order, "plat" before "game"; 0 included
    std::vector<uint32_t> srcPorts;
};

NatOpenPorts readNatOpenPort(const JsonValue& root, ConfigNotes& notes);

// Adds the ports to the main record's sets (0 is ignored there); ports are never removed.
void parseNatOpenPort(const JsonValue& root);

} // namespace kvproxy
