// The control session of one HA relay group: it keeps the group's relay addresses and connects to
// the current one.
#pragma once

#include <string>
#include <vector>

#include "session/ControlSession.h"

namespace kvproxy {

class HaProxyControlSession : public ControlSession {
public:
    static constexpr uint32_t kMode = 15;

    HaProxyControlSession(clientSessionDelegator* delegator, std::shared_ptr<boost::asio::io_context> ioContext,
                          uint32_t gameId, std::string outTag, uint32_t mode = kMode);

    // Keeps the address list and connects to its first address; with an empty address or port
    // list it logs "hap address is nullptr" and starts nothing.
    virtual void start(const std::vector<std::string>& addresses, const std::vector<uint16_t>& ports);
    using ControlSession::start;

    const std::string& outTag() const { return m_outTag; }
    const std::vector<std::string>& addresses() const { return m_addresses; }

private:
    std::string m_outTag;
    std::vector<std::string> m_addresses;
};

} // namespace kvproxy
