// Relay login session: the relay target it is started with.
#include "session/ControlSession.h"

namespace kvproxy {

ControlSession::ControlSession(clientSessionDelegator* delegator, std::shared_ptr<boost::asio::io_context> ioContext,
                               uint32_t gameId, uint32_t mode)
    : m_delegator(delegator), m_ioContext(std::move(ioContext)), m_gameId(gameId), m_mode(mode)
{
}

void ControlSession::start(const std::string& address, const std::vector<uint16_t>& ports)
{
    m_address = address;
    m_ports = ports;
    m_started = true;
    m_stopped = false;
}

void ControlSession::startOnPort(const std::string& address, uint16_t port)
{
    start(address, {port});
}

void ControlSession::stop()
{
    m_stopped = true;
}

bool ControlSession::pause()
{
    m_paused = true;
    return true;
}

bool ControlSession::resume(const std::string& /*text*/)
{
    m_paused = false;
    return true;
}

} // namespace kvproxy
