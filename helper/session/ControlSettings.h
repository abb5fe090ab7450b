// What every relay control session of one engine run shares besides the configuration object:
// where relay certificates are checked against, the login password of the download-mode and HA
// paths, the relay's control ports and TLS port, the tick unit, the probes' settings and the maker
// of relay tunnels. The engine client installs them once per run (installControlSettings) before
// it makes the sessions; a session takes the settings installed when it is made. Tests install
// their own (loopback ports, a short tick, a test CA, a recording tunnel maker).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "multi_hop_session/HopFrames.h"
#include "ping/connectivity/PingBase.h"
#include "session/AuthDelegator.h"
#include "session/TlsClientSettings.h"
#include "session/TunnelFactory.h"

namespace kvproxy {

struct ControlSettings {
    // The CA bundle the relays' TLS certificates are checked against (empty: the system's).
    TlsTrust trust;
    // The login password of the cn2 and HA relay paths (the relays of those paths expect it).
    std::string pathPassword = "vadrix";
    // The relay's control ports, probed in this order, and its TLS control and tunnel port.
    std::vector<uint16_t> controlPorts = {2080, 7025, 9999, 2099};
    uint16_t tlsPort = 443;
    // Engine ticks (1/1024 s) per second of the session's tick period; tests shorten it.
    uint32_t ticksPerSecond = 1024;
    // Bounds how long a stopped channel waits for its last request (the terminate) to be written.
    uint32_t closeWaitMs = 1000;
    proxyPing::ProbeSettings probe;
    // The UDP port of the relay's ping responders for the first ping lines, and the ports taken in
    // turn when a line is replaced.
    uint16_t pingPort = 9995;
    std::vector<uint16_t> pingPorts = {9993, 9997, 9995};
    // Makes the relay tunnels and the MTU probe; none: no tunnel can be made.
    std::shared_ptr<TunnelFactory> tunnels;
    // The body cipher of the hop control channel (the relays' built-in key unless changed).
    hop::CipherKey hopCipher = hop::CipherKey::builtIn();
};

// The settings and what is made of them once (the TLS client context over the trust).
struct ControlEnvironment {
    ControlSettings settings;
    // The shared TLS client settings; null when the trust could not be loaded (every TLS connect
    // then fails and is logged).
    std::shared_ptr<const TlsClientSettings> tls;
};

// Replaces the installed settings; makes the TLS context from the trust (a trust that cannot be
// loaded is logged). Sessions made earlier keep theirs.
void installControlSettings(ControlSettings settings);
// The installed environment (the defaults until something is installed). Never null.
std::shared_ptr<const ControlEnvironment> controlEnvironment();

// The configure request's settings from the configuration object (log level, the default
// record's MTU, the tunnel name "client"."tunId", the client mode's driver name, product line
// and version).
LoginSettings loginSettingsFromConfiguration();

} // namespace kvproxy
