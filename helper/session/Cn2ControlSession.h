// The control session of a game's cn2 line (mode 13) or cn2 download line (mode 14).
#pragma once

#include "session/ControlSession.h"

namespace kvproxy {

class Cn2ControlSession : public ControlSession {
public:
    static constexpr uint32_t kCn2Mode = 13;
    static constexpr uint32_t kCn2DownloadMode = 14;
    // The relay port of both cn2 lines.
    static constexpr uint16_t kPort = 2080;

    Cn2ControlSession(clientSessionDelegator* delegator, std::shared_ptr<boost::asio::io_context> ioContext,
                      uint32_t gameId, uint32_t mode)
        : ControlSession(delegator, std::move(ioContext), gameId, mode)
    {
    }
};

} // namespace kvproxy
