// Control messages that configuration requests send through the engine client's control pipe to
// the engine thread: a 32-bit type and a payload, one message per datagram.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kvproxy {

enum ControlMessageType : uint32_t {
    kStartDivertSessions = 11, // empty payload
    kDeleteProcessDivert = 18, // payload: the delete document
};

using ControlMessageSender = std::function<void(uint32_t type, const std::string& payload)>;

} // namespace kvproxy
