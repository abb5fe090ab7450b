#include "support/TestRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/Eventually.h"
#include "support/TestPaths.h"

namespace kvtest {

namespace {

std::string joinPorts(const std::vector<uint16_t>& ports)
{
    std::string text;
    for (uint16_t port : ports) {
        text += (text.empty() ? "" : ",") + std::to_string(port);
    }
    return text;
}

} // namespace

// Ports for the relay, each held (`m_held`) till the relay is destroyed: no test beside this one
// can take one while the relay is down for a restart, or while it starts.
std::vector<uint16_t> TestRelay::heldPorts(size_t n, bool udp)
{
    std::vector<uint16_t> ports;
    for (size_t i = 0; i < n; ++i) {
        const auto [port, fd] = heldLoopbackPort(udp);
        if (fd >= 0) {
            m_held.push_back(fd);
        } else {
            ADD_FAILURE() << "no loopback port could be held for the test relay";
        }
        ports.push_back(port);
    }
    return ports;
}

void TestRelay::releasePorts()
{
    for (int fd : m_held) {
        close(fd);
    }
    m_held.clear();
}

namespace {

// Python words the error differently for stream and datagram sockets ("address already in use",
// "[Errno 98] Address already in use").
bool addressInUse(const std::string& log)
{
    return log.find("Errno 98") != std::string::npos || log.find("address already in use") != std::string::npos;
}

} // namespace

TestRelay::TestRelay(TestRelayOptions options) : m_options(std::move(options))
{
    char pattern[] = "/tmp/kvrelay.XXXXXX";
    m_folder = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    // A port some other program bound without asking for it (not another test's pick: those are
    // held) makes the relay start again on other ports.
    std::string log;
    for (int attempt = 0; attempt < 5; ++attempt) {
        releasePorts();
        controlPorts = heldPorts(m_options.controlPorts, false);
        tlsPort = m_options.tls ? heldPorts(1, false)[0] : 0;
        tcpDataPorts = heldPorts(m_options.tcpDataPorts, false);
        udpDataPorts = heldPorts(m_options.udpDataPorts, true);
        pingPorts = heldPorts(m_options.pingPorts, true);
        hopUdpPorts = heldPorts(m_options.hopUdpPorts, true);
        entryPingPort = m_options.entryPing ? heldPorts(1, true)[0] : 0;
        if (launch(log)) {
            return;
        }
        stop();
        if (!addressInUse(log)) {
            break;
        }
    }
    ADD_FAILURE() << "the test relay did not start:\n" << log;
}

TestRelay::~TestRelay()
{
    stop();
    releasePorts();
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

void TestRelay::start()
{
    // The same ports again: one can be held for a moment by another test probing it for a pick of
    // its own, so a refused bind is tried again a few times.
    std::string log;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (launch(log)) {
            return;
        }
        stop();
        if (!addressInUse(log)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ADD_FAILURE() << "the test relay did not start:\n" << log;
}

bool TestRelay::launch(std::string& log)
{
    const std::string portFile = m_folder + "/ports.json";
    std::filesystem::remove(portFile);
    // Debian's interpreter, not whatever a user's PATH puts first.
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(kvtest::testSourceDir()) + "/relay/relay.py",
                                     "--bind",           m_options.bind,
                                     "--control-ports",  joinPorts(controlPorts),
                                     "--tcp-data-ports", joinPorts(tcpDataPorts),
                                     "--udp-data-ports", joinPorts(udpDataPorts),
                                     "--password",       m_options.password,
                                     "--heartbeat",      m_options.heartbeat,
                                     "--control-port",   std::to_string(m_controlSocket),
                                     "--port-file",      portFile};
    if (m_options.tls) {
        argv.insert(argv.end(),
                    {"--tls-port", std::to_string(tlsPort), "--cert", m_options.certFile, "--key", m_options.keyFile});
    }
    if (!pingPorts.empty()) {
        argv.insert(argv.end(), {"--ping-ports", joinPorts(pingPorts)});
    }
    if (!hopUdpPorts.empty()) {
        argv.insert(argv.end(), {"--hop-udp-ports", joinPorts(hopUdpPorts)});
    }
    if (entryPingPort != 0) {
        argv.insert(argv.end(), {"--entry-ping-port", std::to_string(entryPingPort)});
    }
    for (const std::string& item : m_options.switches) {
        argv.insert(argv.end(), {"--set", item});
    }
    argv.insert(argv.end(), m_options.extraArgs.begin(), m_options.extraArgs.end());
    m_process = std::make_unique<BackgroundProcess>(argv, m_folder + "/relay.log");
    // A Python interpreter starting on a loaded machine (a parallel test run) can take many seconds.
    const bool ready = eventually([&] { return std::filesystem::exists(portFile) || !m_process->running(); },
                                  std::chrono::seconds(60));
    if (!ready || !std::filesystem::exists(portFile)) {
        std::ifstream in(m_folder + "/relay.log");
        std::stringstream text;
        text << in.rdbuf();
        log = text.str();
        return false;
    }
    std::ifstream in(portFile);
    const nlohmann::json ports = nlohmann::json::parse(in, nullptr, false);
    if (ports.is_object()) {
        m_controlSocket = ports.value("control_socket", uint16_t{0});
    }
    return true;
}

void TestRelay::stop()
{
    if (m_process) {
        m_process->stop();
        m_process.reset();
    }
}

void TestRelay::restart()
{
    stop();
    start();
}

std::string TestRelay::command(const std::string& line)
{
    // The control socket listens on the relay's address, an IPv4 or an IPv6 one.
    sockaddr_storage address{};
    socklen_t length = sizeof(sockaddr_in);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET6, m_options.bind.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(m_controlSocket);
        length = sizeof(sockaddr_in6);
    } else {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(m_controlSocket);
        if (inet_pton(AF_INET, m_options.bind.c_str(), &v4->sin_addr) != 1) {
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
    }
    const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return "";
    }
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
        const std::string text = line + "\n";
        if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) {
            char c = 0;
            while (recv(fd, &c, 1, 0) == 1 && c != '\n') {
                answer += c;
            }
        }
    }
    close(fd);
    return answer;
}

int64_t TestRelay::counter(const std::string& name)
{
    const nlohmann::json counters = nlohmann::json::parse(command("counters"), nullptr, false);
    return counters.is_object() ? counters.value(name, int64_t{0}) : -1;
}

} // namespace kvtest
