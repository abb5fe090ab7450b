// The control session of one area server of a game.
#pragma once

#include <string>

#include "session/ControlSession.h"

namespace kvproxy {

class MultiAreaControlSession : public ControlSession {
public:
    MultiAreaControlSession(clientSessionDelegator* delegator, std::shared_ptr<boost::asio::io_context> ioContext,
                            uint32_t gameId, std::string area)
        : ControlSession(delegator, std::move(ioContext), gameId, 0), m_area(std::move(area))
    {
    }

    const std::string& area() const { return m_area; }

private:
    std::string m_area;
};

} // namespace kvproxy
