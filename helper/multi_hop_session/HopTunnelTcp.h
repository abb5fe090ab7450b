// The data tunnel of one TCP flow of a multi-hop game: a TCP (or TLS) connection to the entry
// node the hop session is logged in to. It opens with the flow's option record behind a hop data
// header, waits for the node's DataAck (accepted only with an ErrorMessage of code 0) and then
// carries the flow's byte stream both ways, XOR-scrambled with the flow's 8-byte key when the
// record carries one. The stream handling (queued writes, a reply cut across reads, the rate
// limit, half-close) is the relay TCP tunnel's. Made by the hop session; owned by the flow's
// session; engine thread only.
#pragma once

#include <memory>

#include "common/PbOptionInfo.h"
#include "session/TlsClientSettings.h"
#include "session/TunnelTcp.h"

namespace kvproxy {

class HopTunnelTcp final : public TunnelTcp {
public:
    // `tls`: null for a plain TCP connection; the TLS client settings of the control sessions for
    // a TLS one.
    HopTunnelTcp(const PbOptionInfo& option, const EndPointAdapter& endpoint, DirectSocketSettings settings,
                 std::shared_ptr<const TlsClientSettings> tls);
    ~HopTunnelTcp() override;

    const PbOptionInfo& option() const { return m_option; }

protected:
    std::shared_ptr<Handshake> makeSocket(boost::asio::io_context& io) override;
    // The key comes from the option record, which the TLS form scrambles as well.
    bool scramblesStream() const override { return true; }
    BufferPtr buildConnectHeader() const override;
    relay::ReplyView readReply(std::span<const uint8_t> stream) const override;
    bool halfCloses() const override { return !m_tls; }
    const LogTexts& logTexts() const override;
    void logReply(const relay::ReplyView& reply, size_t bytesRead) const override;

private:
    PbOptionInfo m_option;
    std::shared_ptr<const TlsClientSettings> m_tls;
};

} // namespace kvproxy
