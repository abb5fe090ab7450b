// HA relay group control session.
#include "session/HaProxyControlSession.h"

#include "common/FarloLog.h"

namespace kvproxy {

HaProxyControlSession::HaProxyControlSession(clientSessionDelegator* delegator,
                                             std::shared_ptr<boost::asio::io_context> ioContext, uint32_t gameId,
                                             std::string outTag, uint32_t mode)
    : ControlSession(delegator, std::move(ioContext), gameId, mode), m_outTag(std::move(outTag))
{
}

void HaProxyControlSession::start(const std::vector<std::string>& addresses, const std::vector<uint16_t>& ports)
{
    m_addresses = addresses;
    if (m_addresses.empty() || ports.empty()) {
        KV_LOG_ERROR("hap address is nullptr");
        return;
    }
    ControlSession::start(m_addresses.front(), ports);
}

} // namespace kvproxy
