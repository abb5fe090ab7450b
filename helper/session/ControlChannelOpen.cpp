// Opening a control session's channel: the socket kind, its family, bind address and socket callback.
#include "session/ControlChannelOpen.h"

#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "session/TCPHandshake.h"
#include "session/TLSHandshake.h"

namespace kvproxy {

std::shared_ptr<Handshake> openControlChannel(std::shared_ptr<Handshake>& slot, boost::asio::io_context& io,
                                              const ControlEnvironment& env, bool tls,
                                              const boost::asio::ip::tcp::endpoint& server, uint32_t gameId,
                                              bool mobileLink)
{
    const ClientConfigure* config = Singleton<ClientConfigure>::instance();
    std::shared_ptr<Handshake> channel;
    if (tls) {
        if (!env.tls) {
            KV_LOG_ERROR("connect to server failed, no tls trust is loaded");
            return nullptr;
        }
        channel = std::make_shared<TLSHandshake>(io, env.tls);
    } else {
        channel = std::make_shared<TCPHandshake>(io, config->m_enableNoDelay);
    }
    slot = channel;
    // The socket takes the node's family: a node with an IPv6 address is reached over IPv6.
    channel->open(server.protocol());
    if (!config->m_localaddress.empty()) {
        KV_LOG_DEBUG("connect proxy server bind ip %s", config->m_localaddress.c_str());
        channel->bind(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(config->m_localaddress), 0));
    }
    const ClientConfig::SocketCallback callback =
        Singleton<ClientConfigure>::instance()->getGameConfig(gameId).m_socketCallback;
    if (callback) {
        callback(channel->nativeHandle(), mobileLink);
    }
    return channel;
}

} // namespace kvproxy
