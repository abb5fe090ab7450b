// Debian's v2ray as a real VLESS server for the tests: one VLESS inbound (on loopback unless told)
// that knows one user id, with a "freedom" outbound (the destinations the requests name are reached
// directly; names through the server's own host table first). Started in its own temporary folder;
// stopped and cleaned up when the object goes away.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/BackgroundProcess.h"

namespace kvtest {

struct V2rayOptions {
    // The inbound's address (its port is found free on loopback).
    std::string listen = "127.0.0.1";
    // Names the server resolves itself (name, IPv4 address text).
    std::vector<std::pair<std::string, std::string>> hosts;
};

class V2rayServer {
public:
    static constexpr const char* kProgram = "/usr/bin/v2ray";
    static bool installed();

    // Starts the server for `userId` and waits until it accepts connections on loopback.
    explicit V2rayServer(const std::string& userId, V2rayOptions options = {});
    ~V2rayServer();
    V2rayServer(const V2rayServer&) = delete;
    V2rayServer& operator=(const V2rayServer&) = delete;

    // False when it did not come up (or has gone away).
    bool running() const { return m_process && m_process->running(); }
    uint16_t port() const { return m_port; }
    // The access log: one line per request it took ("... accepted tcp:10.0.0.1:80 ...").
    std::string accessLog() const;
    // Ends the server (its connections with it).
    void stop();

private:
    void start(const std::string& userId, const V2rayOptions& options);
    void releasePort();

    std::string m_folder;
    uint16_t m_port = 0;
    int m_portLock = -1;
    std::unique_ptr<BackgroundProcess> m_process;
};

// A TCP connection to 127.0.0.1:port, or -1.
int connectLoopback(uint16_t port);

} // namespace kvtest
