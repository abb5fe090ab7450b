// The relay tunnel of one TCP flow inside TLS to the relay's TLS port: the TCP tunnel's connect
// header, reply and byte stream, never scrambled (TLS hides the stream already). Used when the
// relay gave no TCP data port or TLS is forced. The relay is verified as the control channel
// verifies it (the TLS client settings of the control sessions).
#pragma once

#include <memory>

#include "session/TlsClientSettings.h"
#include "session/TunnelTcp.h"

namespace kvproxy {

class TunnelTLSOverTcp final : public TunnelTcp {
public:
    // `tls`: the control sessions' TLS client settings; null makes every connect fail (logged).
    TunnelTLSOverTcp(const OptionInfo& options, const EndPointAdapter& endpoint, uint32_t sessionId, BufferPtr token,
                     DirectSocketSettings settings, std::shared_ptr<const TlsClientSettings> tls)
        : TunnelTcp(options, endpoint, sessionId, std::move(token), std::move(settings)), m_tls(std::move(tls))
    {
    }

protected:
    std::shared_ptr<Handshake> makeSocket(boost::asio::io_context& io) override;
    bool scramblesStream() const override { return false; }
    // TLS 1.2 cannot end one direction alone (its close alert ends the session and our TLS
    // shutdown stops the pending read): the client's end is kept (the upload stays open, the
    // answer is still read) and the relay's end closes the tunnel.
    bool halfCloses() const override { return false; }

private:
    std::shared_ptr<const TlsClientSettings> m_tls;
};

} // namespace kvproxy
