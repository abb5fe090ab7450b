// What every TLS byte-stream socket of the engine shares: the client context (TLS 1.2, the relay
// certificates checked against a CA bundle), the configured server-name set, the default name, the
// no-delay switch and where failure events go. Made once by the engine and handed to each socket.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <boost/asio/ssl/context.hpp>

namespace kvproxy {

// Where the relay certificates are checked against.
struct TlsTrust {
    std::string caFile; // a PEM bundle; empty: the system's default CA store
    std::string caPath; // a hashed certificate folder, used with or instead of caFile
};

// A TLS 1.2-only client context that verifies the peer's chain against the trust given. Throws
// boost::system::system_error when a CA file or folder cannot be loaded.
std::shared_ptr<boost::asio::ssl::context> makeTlsClientContext(const TlsTrust& trust);

// The name announced (SNI) and checked when the configuration gives none. A reserved name: a
// relay reached over TLS needs its name configured (or a certificate for this one).
inline constexpr const char* kDefaultTlsServerName = "relay.quillmoor.invalid";

struct TlsClientSettings {
    using EventSink = std::function<void(uint32_t code, const std::string& name, const std::string& message)>;

    std::shared_ptr<boost::asio::ssl::context> context;
    // The configuration's server-name set, in byte order. A failed handshake drops the name it
    // used while others remain, so later sockets try the next one. Lives as long as the engine;
    // touched on the engine thread only. May be none (the default name is then always used).
    std::set<std::string>* serverNames = nullptr;
    std::string defaultServerName = kDefaultTlsServerName;
    bool noDelayAllowed = true;
    // Receives "REPORT_USE_TLS_FAILED" events (code 0, a JSON message); may be empty.
    EventSink reportEvent;
};

} // namespace kvproxy
