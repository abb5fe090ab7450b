// Control messages: requests to the engine thread, one per datagram, a 32-bit type in host byte
// order followed by its payload (raw text bytes, no length, no terminating zero).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kvproxy {

enum ControlMessageType : uint32_t {
    kStopEngine = 10,          // empty payload
    kStartDivertSessions = 11, // empty payload
    kManagementRequest = 13,   // payload ignored
    kPauseEngine = 15,         // empty payload
    kResumeEngine = 16,        // empty payload
    kDeleteProcessDivert = 18, // payload: the delete document
    kCn2DownloadUp = 19,       // empty payload
    kCn2DownloadDown = 20,     // empty payload
    kSetLogLevel = 21,         // payload: a level name ("DEBUG", ...)
};

using ControlMessageSender = std::function<void(uint32_t type, const std::string& payload)>;

struct ControlMessage {
    uint32_t type = 0;
    std::string payload;
};

// One datagram's message; none for a datagram too short to hold a type (1 to 3 bytes; the
// engine's own writer never sends one). Pure.
std::optional<ControlMessage> parseControlMessage(const uint8_t* data, size_t size);
// The datagram of a message.
std::string encodeControlMessage(uint32_t type, const std::string& payload);

} // namespace kvproxy
