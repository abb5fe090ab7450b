// What the login bridge (AuthDelegator) needs of the control session that owns it: a way to write
// login packets on the control channel and a receiver for every outcome of the login. The relay
// control session implements it. Every call comes on the engine thread, from within the bridge's
// input, heartbeat, configure, reconnect or destruction; an implementation may release the bridge
// from inside a call (the bridge then drops whatever the relay sent after that packet).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/BufferAllocatedType.h"

namespace kvproxy {

class LoginHost {
public:
    virtual ~LoginHost() = default;

    // Writes one login packet on the control channel. Returns the bytes taken, 0 when there is no
    // connected channel or the write failed. Must not block.
    virtual size_t sendControlMessage(const BufferPtr& buffer) = 0;

    // The relay accepted the login; setKeepAlive comes first with the negotiated heartbeat
    // interval (seconds) and the count of unanswered intervals it allows.
    virtual void setKeepAlive(uint32_t interval, uint32_t count) = 0;
    virtual void onAuthSuccess() = 0;
    // Refused: code is 200000 plus the library's error code, message its text.
    virtual void onAuthFailed(uint32_t code, const std::string& message) = 0;
    // The relay ended the login with terminate cause 0 or 1 and this error code.
    virtual void onForceOffline(uint32_t code) = 0;
    // The relay asked for a fresh login (terminate cause 4, 5 or 6).
    virtual void onChangeServer() = 0;
    virtual void onReconnectSuccess() = 0;
    virtual void onReconnectFailed() = 0;
    // A heartbeat request or reply arrived: the link is alive.
    virtual void onHeartbeat() = 0;

    // Values of the login exchange.
    virtual void setSessionToken(uint32_t id, const uint8_t* bytes, size_t count) = 0;
    virtual void setTunnelToken(const BufferPtr& buffer) = 0;
    virtual void setConnectionCounts(uint16_t tcp, uint16_t udp) = 0;
    virtual void setDnsMasqPort(uint16_t port) = 0;
    virtual void setDataPorts(uint16_t tcp, uint16_t udp) = 0;
    // portType 0 TCP, 1 UDP, 2 fake TCP; count is never 0.
    virtual void setDataPortList(uint8_t portType, const uint16_t* ports, size_t count) = 0;
};

} // namespace kvproxy
