// The VLESS tunnel of one TCP flow: the TCP relay tunnel with its connect header and reply
// replaced by the published VLESS request (version 0, command TCP, no addons; the destination by
// host name when one is set, else by address) and the 2-byte response. No options, no scrambling,
// no session token. Made by the VLESS control object; owned by the flow's session; engine thread.
#pragma once

#include <string>

#include "session/TunnelTcp.h"
#include "session/VlessHeader.h"

namespace kvproxy {

class VlessTcp final : public TunnelTcp {
public:
    // `userIdText`: the 8-4-4-4-12 user id; any other text gives 16 zero bytes (which the server
    // refuses). The text itself is not kept: it is a credential.
    VlessTcp(const OptionInfo& options, const EndPointAdapter& endpoint, const std::string& userIdText,
             uint32_t sessionId, BufferPtr token, DirectSocketSettings settings);

    // The server is asked for this name instead of the flow's address (set before `open`).
    void setHostName(std::string name) { m_hostName = std::move(name); }
    const std::string& hostName() const { return m_hostName; }

protected:
    bool scramblesStream() const override { return false; }
    // A VLESS server sends its response together with the destination's first bytes, so the
    // flow's data follows the request at once (a client that speaks first would wait for ever).
    bool sendsBeforeReply() const override { return true; }
    // The VLESS request.
    BufferPtr buildConnectHeader() const override;
    // The VLESS response: version 0 and no addons is an accept.
    relay::ReplyView readReply(std::span<const uint8_t> stream) const override;

private:
    uint8_t m_version = vless::kVersion;
    vless::UserId m_userId;
    std::string m_hostName;
};

} // namespace kvproxy
