// Direct outbound control object.
#include "session/LocalControlSession.h"

#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/LogRateLimit.h"
#include "session/LocalTcp.h"
#include "session/LocalUdp.h"

namespace kvproxy {

namespace {

// The DNS server of a direct UDP flow when none is configured.
constexpr const char* kFallbackDns = "119.29.29.29";

// Every new flow fails alike while the cause lasts (out of descriptors, say): one line a second.
LogRateLimit& failureLines()
{
    thread_local LogRateLimit lines;
    return lines;
}

} // namespace

LocalControlSession::LocalControlSession(std::shared_ptr<boost::asio::io_context> ioContext,
                                         std::function<bool(int, uint8_t)> protect)
    : m_ioContext(std::move(ioContext)), m_protect(std::move(protect))
{
}

void LocalControlSession::updateBindAddress()
{
    const ClientConfigure* config = Singleton<ClientConfigure>::instance();
    m_bindAddress = config->m_localaddress;
    m_dnsServers = config->m_localdnsservers;
    KV_LOG_DEBUG("local control bind address:%s", m_bindAddress.c_str());
}

std::shared_ptr<OutputTransportBase> LocalControlSession::createTcpSession(EndPointAdapter& first, EndPointAdapter&)
{
    auto transport = std::make_shared<LocalTcp>();
    try {
        transport->init(*m_ioContext, first, DirectSocketSettings{m_bindAddress, m_protect});
    } catch (const boost::system::system_error& error) {
        KV_LOG_ERROR_LIMITED(failureLines(), "create local tcp session failed, message:%s, code:%d", error.what(),
                             error.code().value());
        transport->close();
        return nullptr;
    }
    return transport;
}

std::shared_ptr<OutputTransportBase> LocalControlSession::createUdpSession(EndPointAdapter& first, EndPointAdapter&)
{
    std::string dns;
    if (m_dnsServers.empty()) {
        // A refreshed list serves the next flows; this one takes the fallback.
        updateBindAddress();
        dns = kFallbackDns;
    } else {
        dns = m_dnsServers.front();
    }
    auto transport = std::make_shared<LocalUdp>();
    try {
        transport->init(*m_ioContext, first, dns, DirectSocketSettings{m_bindAddress, m_protect});
    } catch (const boost::system::system_error& error) {
        KV_LOG_ERROR_LIMITED(failureLines(), "create local udp session failed, message:%s, code:%d", error.what(),
                             error.code().value());
        transport->close();
        return nullptr;
    }
    return transport;
}

void LocalControlSession::restartIoContext()
{
    if (m_ioContext) {
        m_ioContext->restart();
    }
}

} // namespace kvproxy
