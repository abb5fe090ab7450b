// The relay control session of the hook mode: it never passes a failure to the engine client.
// Every event with a non-zero code becomes a reconnect of the control channel, posted on the
// session's loop; only events with code 0 are reported. Going online it does what the base does
// except start the latency ping proxy.
#pragma once

#include "session/ControlSession.h"

namespace kvproxy {

class HookControlSession : public ControlSession {
public:
    using ControlSession::ControlSession;

    void onAuthSuccess() override;
    void reportEvent(uint32_t code, const std::string& eventName) override;

protected:
    void onDataPortReady() override;
};

} // namespace kvproxy
