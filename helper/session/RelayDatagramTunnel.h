// The relay tunnels of one UDP flow (TunnelUdp) and one ICMP flow (TunnelICMPV2): a connected UDP
// socket of their own to a UDP data port of the relay. The flow is registered with a connect
// frame, sent again every second until the relay's 14-byte accept; from then on each datagram of
// the flow travels behind the per-datagram header, cut into fragments of at most the tunnel MTU,
// and fragments coming back are put together before the session sees them. The two kinds differ
// in their connect frame (the ICMP frame closes its list), in whose address a datagram names
// (a UDP datagram its own remote, an ICMP message always the flow's), in the relay's DNS port
// (UDP only) and in how a failure ends the flow. Engine thread only; owned by the flow's session.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "common/AsioTimer.h"
#include "common/OptionInfo.h"
#include "ratelimit/RateLimiterHandler.h"
#include "session/DatagramHeader.h"
#include "session/DirectSocket.h"
#include "session/KcpClientBase.h"
#include "session/OutputTransportBase.h"
#include "session/RelayDatagramReader.h"

namespace kvproxy {

class RelayDatagramTunnel : public OutputTransportBase, public std::enable_shared_from_this<RelayDatagramTunnel> {
public:
    using udp = boost::asio::ip::udp;

    // Opens the socket for the relay's family, binds it to the bind address when one is set, lets
    // the protect function see it, connects it, sends the first connect frame and starts reading
    // and the registration timer. Throws a Boost system error when the socket cannot be opened,
    // bound or connected. Needs an owner holding the tunnel by shared pointer.
    void open(boost::asio::io_context& io, const udp::endpoint& relay);
    // The registration timer ends with the tunnel, closed or not.
    ~RelayDatagramTunnel() override;

    // OutputTransportBase
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote) override;
    size_t recvMsg(const BufferPtr& buffer) override;
    void asyncSend(const BufferPtr& buffer, Completion completion) override;
    void asyncRecvMsg(const BufferPtr& buffer, Completion completion) override;
    void readData(const BufferPtr& buffer) override;
    void onOpened() override {}
    // Registers the flow again on a new socket (the relay sees a new source port), sending the
    // assigned id so the relay keeps the flow. `tag` becomes the flow's tag byte (UDP only).
    void switchBasicFlow(bool tag) override;
    // After a relay restart: registers the flow on a new socket under the new login's session id
    // (the shared token buffer holds the new token), sent again every second until accepted.
    bool registerAgain(uint32_t sessionId) override;
    void cancel() override;
    void close() override;
    int nativeHandle() override;
    std::string keyText() override;
    EndPointAdapter getEndPoint() override { return m_endpoint; }

    bool isRegistered() const { return m_registered.load(); }
    // The KCP conversation in KCP mode once the relay accepted (null otherwise).
    const std::shared_ptr<KcpClientBase>& kcpClient() const { return m_kcpClient; }
    uint32_t assignedId() const { return m_assignedId; }

protected:
    RelayDatagramTunnel(bool icmp, const OptionInfo& options, const EndPointAdapter& endpoint, uint32_t sessionId,
                        BufferPtr token, uint16_t dnsPort, DirectSocketSettings settings);

private:
    const char* kind() const { return m_icmp ? "icmp" : "udp"; }
    // Sends the connect frame; `renewed`: on a socket made anew for the flow.
    void fillSessionData(bool renewed = false);
    void startRegisterTimer(boost::asio::io_context& io);
    void stopRegisterTimer();
    // Sends one datagram of the flow, fragmented when it is larger than the MTU; the bytes sent.
    size_t packAndSend(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote);
    // One datagram on the socket; 0 on a failure (logged; the flow ends unless told to keep it).
    size_t sendDatagram(const uint8_t* bytes, size_t size);
    void onRead(const BufferPtr& buffer, const boost::system::error_code& error, size_t bytes);
    void onRegistered(uint32_t assignedId);
    // Hands a datagram the reader made of `buffer` to the session; `divertType` names the output.
    void deliver(const relay::DatagramEvent& event, const BufferPtr& buffer, const std::string& divertType);
    // On an accept in KCP mode: the conversation starts (again, on the current socket).
    void startKcp();
    void onKcpData(const BufferPtr& message);
    // A new socket to the relay, connected; then the connect frame, again every second until the
    // accept (the frame or its accept may be lost on the way, like the first registration's).
    // On the same link it is bound to the local address, like the first socket; a flow that
    // changes link is not.
    void renewSocket(bool sameLink);
    void onReconnect(const boost::system::error_code& error);
    void cancelSession();

    const bool m_icmp;
    DirectSocketSettings m_settings;
    // UDP form only, while a total rate limit is configured and the flow goes through the tunnel.
    std::shared_ptr<RateLimiterHandler> m_rateLimiter;
    uint16_t m_dnsPort;
    bool m_keepSessionOnError = false;
    bool m_useKcp = false;
    uint32_t m_assignedId;
    std::atomic<bool> m_registered{false};
    uint8_t m_fragmentGroup = 0;
    relay::RelayDatagramReader m_reader;
    std::shared_ptr<udp::socket> m_socket;
    udp::endpoint m_remoteEndpoint;
    std::shared_ptr<AsioTimer> m_registerTimer;
    std::shared_ptr<KcpClientBase> m_kcpClient;
};

// The relay tunnel of a UDP flow. `dnsPort`: the relay's DNS port (0 for none): DNS datagrams to
// port 53 go there with the flow's tag in front, and replies from it come back from port 53.
class TunnelUdp final : public RelayDatagramTunnel {
public:
    TunnelUdp(const OptionInfo& options, const EndPointAdapter& endpoint, uint32_t sessionId, BufferPtr token,
              uint16_t dnsPort, DirectSocketSettings settings)
        : RelayDatagramTunnel(false, options, endpoint, sessionId, std::move(token), dnsPort, std::move(settings))
    {
    }
};

// The relay tunnel of an ICMP flow: its messages travel unchanged, named by the flow's address.
class TunnelICMPV2 final : public RelayDatagramTunnel {
public:
    TunnelICMPV2(const OptionInfo& options, const EndPointAdapter& endpoint, uint32_t sessionId, BufferPtr token,
                 DirectSocketSettings settings)
        : RelayDatagramTunnel(true, options, endpoint, sessionId, std::move(token), 0, std::move(settings))
    {
    }
};

} // namespace kvproxy
