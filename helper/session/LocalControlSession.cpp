// Direct outbound control object.
#include "session/LocalControlSession.h"

#include "common/ClientConfigure.h"
#include "common/FarloLog.h"

namespace kvproxy {

LocalControlSession::LocalControlSession(std::shared_ptr<boost::asio::io_context> ioContext)
    : m_ioContext(std::move(ioContext))
{
}

void LocalControlSession::updateBindAddress()
{
    const ClientConfigure* config = Singleton<ClientConfigure>::instance();
    m_bindAddress = config->m_localaddress;
    m_dnsServers = config->m_localdnsservers;
    KV_LOG_DEBUG("local control bind address:%s", m_bindAddress.c_str());
}

} // namespace kvproxy
