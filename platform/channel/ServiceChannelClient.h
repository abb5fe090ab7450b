// The service channel, client side: what the app and the tests use to call the helper. One call
// at a time per client: a call is {"id": N, "method": name, "args": [...]}, and the helper answers
// {"id": N, "reply": value} or {"id": N, "noReply": true}.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/channel/ServiceFrame.h"

namespace platform {

struct ServiceReply {
    bool noReply = false;
    std::string replyJson; // the "reply" value as compact JSON text; empty with noReply
};

class ServiceChannelClient {
public:
    ServiceChannelClient() = default;
    ~ServiceChannelClient();
    ServiceChannelClient(const ServiceChannelClient&) = delete;
    ServiceChannelClient& operator=(const ServiceChannelClient&) = delete;

    bool connect(const std::string& socketPath, std::string& error);
    // `argsJson` must be a JSON array text. None, with `error` set, when the call could not be
    // sent, no answer came in time, the helper closed the channel or the answer is malformed.
    std::optional<ServiceReply> call(const std::string& method, const std::string& argsJson,
                                     std::chrono::milliseconds timeout, std::string& error);
    // Sends one framed body as is (for tests of malformed calls).
    bool sendRaw(const std::string& body, std::string& error);
    // Waits for the next framed body. A closed channel gives the error "the helper closed the
    // channel".
    std::optional<std::string> receiveRaw(std::chrono::milliseconds timeout, std::string& error);
    // True once the helper has closed its end (reads end of stream within `timeout`).
    bool waitClosed(std::chrono::milliseconds timeout);
    void close();
    bool connected() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    uint64_t m_nextId = 1;
    ServiceFrameReader m_reader;
};

} // namespace platform
