// The relay tunnels of one UDP flow (TunnelTLSOverUdp) and one ICMP flow (TunnelTLSOverICMP) when
// no UDP data port can be used: a TLS connection of their own to the relay's TLS port. After the
// connect header both directions carry length-prefixed records; the relay's first is its reply,
// every other a whole datagram behind the per-datagram header (never fragmented, no KCP). One
// record is written at a time; a datagram offered meanwhile is refused. The relay is verified as
// the control channel verifies it. Any socket failure ends the flow. Engine thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/OptionInfo.h"
#include "ratelimit/RateLimiterHandler.h"
#include "session/DirectSocket.h"
#include "session/Handshake.h"
#include "session/OutputTransportBase.h"
#include "session/TlsClientSettings.h"
#include "session/TlsDatagramRecords.h"

namespace kvproxy {

class TlsDatagramTunnel : public OutputTransportBase, public std::enable_shared_from_this<TlsDatagramTunnel> {
public:
    // Starts the TCP connect and TLS handshake. Throws a Boost system error when the socket cannot
    // be opened or bound, or there is no TLS context. Needs an owner holding it by shared pointer.
    void open(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& relay);

    // OutputTransportBase
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote) override;
    size_t recvMsg(const BufferPtr& buffer) override;
    void asyncSend(const BufferPtr& buffer, Completion completion) override;
    void asyncRecvMsg(const BufferPtr& buffer, Completion completion) override;
    void readData(const BufferPtr& buffer) override;
    void onOpened() override {}
    void switchBasicFlow(bool) override {}
    void cancel() override;
    void close() override;
    int nativeHandle() override;
    std::string keyText() override { return "tls:"; }
    EndPointAdapter getEndPoint() override { return m_endpoint; }

    bool isRegistered() const { return m_reader.registered(); }

protected:
    TlsDatagramTunnel(bool icmp, const OptionInfo& options, const EndPointAdapter& endpoint, uint32_t sessionId,
                      BufferPtr token, uint16_t dnsPort, DirectSocketSettings settings,
                      std::shared_ptr<const TlsClientSettings> tls);

private:
    const char* kind() const { return m_icmp ? "icmp" : "udp"; }
    void onConnect(const boost::system::error_code& error);
    BufferPtr buildConnectHeader() const;
    void onRead(const BufferPtr& buffer, const boost::system::error_code& error, size_t bytes);
    // Frames one datagram (header, DNS tag, length) in the buffer's head room; false when it cannot.
    bool frameDatagram(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote);
    void writeRecord();
    void onWritten(const boost::system::error_code& error, size_t bytes);
    void cancelSession();

    const bool m_icmp;
    DirectSocketSettings m_settings;
    // UDP form only, while a total rate limit is configured and the flow goes through the tunnel.
    std::shared_ptr<RateLimiterHandler> m_rateLimiter;
    std::shared_ptr<const TlsClientSettings> m_tls;
    uint16_t m_dnsPort;
    relay::TlsRecordReader m_reader;
    std::shared_ptr<Handshake> m_socket;
    // The record being written (the header is written the same way before it); null when none.
    BufferPtr m_writing;
    size_t m_writingTotal = 0;
};

class TunnelTLSOverUdp final : public TlsDatagramTunnel {
public:
    TunnelTLSOverUdp(const OptionInfo& options, const EndPointAdapter& endpoint, uint32_t sessionId, BufferPtr token,
                     uint16_t dnsPort, DirectSocketSettings settings, std::shared_ptr<const TlsClientSettings> tls)
        : TlsDatagramTunnel(false, options, endpoint, sessionId, std::move(token), dnsPort, std::move(settings),
                            std::move(tls))
    {
    }
};

class TunnelTLSOverICMP final : public TlsDatagramTunnel {
public:
    TunnelTLSOverICMP(const OptionInfo& options, const EndPointAdapter& endpoint, uint32_t sessionId, BufferPtr token,
                      DirectSocketSettings settings, std::shared_ptr<const TlsClientSettings> tls)
        : TlsDatagramTunnel(true, options, endpoint, sessionId, std::move(token), 0, std::move(settings),
                            std::move(tls))
    {
    }
};

} // namespace kvproxy
