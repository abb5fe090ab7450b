// The relay tunnel control session of a game added by a process divert.
#pragma once

#include "session/ControlSession.h"

namespace kvproxy {

class MultiProcessControlSession : public ControlSession {
public:
    // The control mode a process-divert game's relay session reports when it has connected.
    static constexpr uint32_t kMode = 6;

    MultiProcessControlSession(clientSessionDelegator* delegator, std::shared_ptr<boost::asio::io_context> ioContext,
                               uint32_t gameId)
        : ControlSession(delegator, std::move(ioContext), gameId, kMode)
    {
    }
};

} // namespace kvproxy
