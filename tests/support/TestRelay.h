// The test relay node (tests/relay/relay.py) run beside a test: started with its ports and
// switches, reached through its line-based control socket, stopped and started again on the same
// ports to play a relay that restarts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/BackgroundProcess.h"

namespace kvtest {

struct TestRelayOptions {
    size_t controlPorts = 2; // plain TCP control ports
    bool tls = false;        // a TLS control port (needs certFile and keyFile)
    std::string certFile;
    std::string keyFile;
    size_t tcpDataPorts = 1;
    size_t udpDataPorts = 1; // 0: none; the login announces UDP data port 0 and no port list
    size_t pingPorts = 0;    // UDP ports of the local ping line
    size_t hopUdpPorts = 0;  // UDP ports of the multi-link links and the multiplexed tunnel
    bool entryPing = false;  // the entry node's ping responder on a UDP port of its own
    std::string password = "secret";
    std::string heartbeat = "15,3";
    std::vector<std::string> switches; // "name=value", set at start
    std::vector<std::string> extraArgs;
    std::string bind = "127.0.0.1"; // the address every port listens on (a loopback address)
};

class TestRelay {
public:
    // Starts the relay and waits until it listens. Fails the current test when it does not.
    explicit TestRelay(TestRelayOptions options = {});
    ~TestRelay();
    TestRelay(const TestRelay&) = delete;
    TestRelay& operator=(const TestRelay&) = delete;

    // Ends the process; every connection goes with it.
    void stop();
    // Starts it again on the ports it had; its login records are gone.
    void restart();
    bool running() const { return m_process && m_process->running(); }

    // One control-socket command and its one-line answer ("" when the relay does not answer).
    std::string command(const std::string& line);
    // A counter of the relay (0 when it has not counted that yet).
    int64_t counter(const std::string& name);

    std::vector<uint16_t> controlPorts;
    uint16_t tlsPort = 0;
    std::vector<uint16_t> tcpDataPorts;
    std::vector<uint16_t> udpDataPorts;
    std::vector<uint16_t> pingPorts;
    std::vector<uint16_t> hopUdpPorts;
    uint16_t entryPingPort = 0;

private:
    void start();
    // Starts the relay process on the chosen ports; false, with the relay's log, when it did not
    // come up.
    bool launch(std::string& log);

    TestRelayOptions m_options;
    std::string m_folder;
    uint16_t m_controlSocket = 0;
    std::unique_ptr<BackgroundProcess> m_process;
    std::vector<int> m_held; // the sockets that hold the relay's ports

    std::vector<uint16_t> heldPorts(size_t n, bool udp);
    void releasePorts();
};

} // namespace kvtest
