// The login bridge between one relay control session and the login library: it owns the library's
// context and one login object, fills the configure request, feeds the control channel's bytes to
// the library, sends heartbeats and reconnect requests, and turns every library callback into a
// call on the session (LoginHost). Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "session/LoginHost.h"

struct handshake;

namespace kvproxy {

// The engine settings a configure request carries besides the credentials.
struct LoginSettings {
    uint32_t logLevel = 2; // the engine's: 1 debug, 2 info, 3 warn, 4 error
    uint16_t mtu = 1400;   // the library sends 121..1200 as is and anything else as 1200
    std::string tunnelName;
    std::string clientMode; // the divert driver's name ("nfs", "hook", ..., "Unknown")
    std::string productLine;
    std::string clientVersion;
    uint32_t acceAreaId = 0;
    std::string acceIdentifier;
};

class AuthDelegator {
public:
    // The owner must outlive the bridge. Throws std::runtime_error "handshake ctx crate failed."
    // or "handshake_create failed. Out of memory." when the library cannot be set up.
    AuthDelegator(LoginHost& owner, LoginSettings settings);
    // Sends a terminate request (cause 0, no message) through the owner, then frees the library.
    ~AuthDelegator();
    AuthDelegator(const AuthDelegator&) = delete;
    AuthDelegator& operator=(const AuthDelegator&) = delete;

    // Fills the login object and sends the magic and the configure request. Throws
    // std::runtime_error "handshake configure failed." (sending nothing) when the library refuses
    // the authentication type or the credentials.
    void configure(const std::string& user, const std::string& password, const std::string& gameArea,
                   uint32_t authType);
    // Re-attaches the login session on a new channel with the stored token.
    void reconnect(uint32_t tokenId, const uint8_t* token, size_t count);
    // Bytes read from the control channel.
    void input(const uint8_t* bytes, size_t count);
    void sendHeartbeat();
    // Starts the login object over for a new connection.
    void reset();

    // The library level for an engine log level: 1 -> 2 (debug), 2 -> 4, 3 -> 8, 4 -> 16, else 8.
    static int libraryLogLevel(uint32_t engineLevel);

    struct Core;

private:
    // The context and login object, with the owner they report to. Input holds a reference while
    // it runs, so a bridge released from inside a callback frees the library only afterwards.
    std::shared_ptr<Core> m_core;
    LoginSettings m_settings;
};

} // namespace kvproxy
