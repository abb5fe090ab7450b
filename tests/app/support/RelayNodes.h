// The node lists the end-to-end tests of the screens have the test web API hand out: the test
// relay's answering ping line and a silent node (the relay's other address, where nothing answers
// on the probe port), the silent one first, as the API's state values ({"value": ...}). Header only
// (tests/ with GoogleTest).
#pragma once

#include <cstdint>
#include <string>

#include "support/GamePath.h"

namespace kvtest {

constexpr const char* kSilentNode = "10.77.2.1";

// A game zone's nodes ("game_nodes_default").
inline std::string gameNodes(uint16_t pingPort)
{
    return std::string(R"({"value":[{"host_name":"静默","public_ip":")") + kSilentNode +
           R"(","ping_ports":[9],"support_protocol":"udp"},{"host_name":"中继","public_ip":")" +
           GamePath::kRelayAddress + R"(","ping_ports":[)" + std::to_string(pingPort) +
           R"(],"support_protocol":"udp"}]})";
}

// The application screen's nodes of the area "hk" ("app_nodes").
inline std::string appNodes(uint16_t pingPort)
{
    return std::string(R"({"value":{"hk":[{"name":"静默","sip":")") + kSilentNode +
           R"(","udping_port":9,"sid":1},{"name":"中继","sip":")" + GamePath::kRelayAddress + R"(","udping_port":)" +
           std::to_string(pingPort) + R"(,"sid":2}]}})";
}

} // namespace kvtest
