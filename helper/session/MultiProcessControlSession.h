// The relay tunnel control session of a game added by a process divert.
#pragma once

#include "session/ControlSession.h"

namespace kvproxy {

class MultiProcessControlSession : public ControlSession {
public:
    MultiProcessControlSession(clientSessionDelegator* delegator, std::shared_ptr<boost::asio::io_context> ioContext,
                               uint32_t gameId)
        : ControlSession(delegator, std::move(ioContext), gameId, 0)
    {
    }
};

} // namespace kvproxy
