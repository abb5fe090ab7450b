#include "session/RelayTunnels.h"

#include "common/FarloLog.h"
#include "netconf/SocketProtect.h"
#include "session/ControlSettings.h"
#include "session/RelayDatagramTunnel.h"
#include "session/TlsDatagramTunnel.h"
#include "session/TunnelTLSOverTcp.h"
#include "session/TunnelTcp.h"

namespace kvproxy {

std::shared_ptr<OutputTransportBase> RelayTunnels::open(const TunnelRequest& request)
{
    if (!request.io) {
        return nullptr;
    }
    boost::asio::io_context& io = *request.io;
    switch (request.kind) {
    case TunnelKind::Tcp: {
        auto tunnel =
            std::make_shared<TunnelTcp>(request.options, request.first, request.tokenId, request.token, m_settings);
        tunnel->open(io, {request.relay, request.port});
        return tunnel;
    }
    case TunnelKind::TlsOverTcp: {
        auto tunnel = std::make_shared<TunnelTLSOverTcp>(request.options, request.first, request.tokenId, request.token,
                                                         m_settings, controlEnvironment()->tls);
        tunnel->open(io, {request.relay, request.port});
        return tunnel;
    }
    case TunnelKind::Udp: {
        auto tunnel = std::make_shared<TunnelUdp>(request.options, request.first, request.tokenId, request.token,
                                                  request.dnsMasqPort, m_settings);
        tunnel->open(io, {request.relay, request.port});
        return tunnel;
    }
    case TunnelKind::IcmpV2: {
        auto tunnel =
            std::make_shared<TunnelICMPV2>(request.options, request.first, request.tokenId, request.token, m_settings);
        tunnel->open(io, {request.relay, request.port});
        return tunnel;
    }
    case TunnelKind::TlsOverUdp: {
        auto tunnel = std::make_shared<TunnelTLSOverUdp>(request.options, request.first, request.tokenId, request.token,
                                                         request.dnsMasqPort, m_settings, controlEnvironment()->tls);
        tunnel->open(io, {request.relay, request.port});
        return tunnel;
    }
    case TunnelKind::TlsOverIcmp: {
        auto tunnel = std::make_shared<TunnelTLSOverICMP>(request.options, request.first, request.tokenId,
                                                          request.token, m_settings, controlEnvironment()->tls);
        tunnel->open(io, {request.relay, request.port});
        return tunnel;
    }
    }
    return nullptr;
}

DirectSocketSettings protectedRelaySockets()
{
    DirectSocketSettings settings;
    settings.protect = [](int fd, uint8_t) {
        std::string error;
        if (!protectSocket(fd, error)) {
            KV_LOG_DEBUG("relay socket not protected: %s", error.c_str());
            return false;
        }
        return true;
    };
    return settings;
}

std::shared_ptr<MtuProbeSession> RelayTunnels::startMtuDetection(const TunnelRequest&, std::function<void(uint16_t)>)
{
    return nullptr;
}

} // namespace kvproxy
