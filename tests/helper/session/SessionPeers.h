// What the control-session tests put around a session: the engine client's side (a delegator that
// records every report), a tunnel maker that records what it is asked, the relay (the test relay
// on loopback, its control ports standing in for the fixed ones) and the configuration the
// session reads.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/clientSessionDelegator.h"
#include "common/ClientConfigure.h"
#include "session/ControlSession.h"
#include "session/ControlSettings.h"
#include "session/TunnelFactory.h"
#include "support/InertTransport.h"
#include "support/LoginDriver.h"
#include "support/TestCa.h"
#include "support/TestRelay.h"

namespace kvtest {

struct Report {
    std::string kind; // "connected", "detailed", "event"
    uint32_t code = 0;
    std::string name;
    int detail = 0;
    std::string detailText;
    std::string message;
};

class ReportRecorder : public kvproxy::clientSessionDelegator {
public:
    void sessionConnected(uint32_t mode, uint32_t gameId) override
    {
        reports.push_back(Report{"connected", mode, std::to_string(gameId), 0, "", ""});
    }
    void sessionClosed(uint32_t, uint32_t) override { reports.push_back(Report{"closed", 0, "", 0, "", ""}); }
    void uploadDetailedEvent(uint32_t code, const std::string& name, int detail, const std::string& detailText,
                             const std::string& message) override
    {
        reports.push_back(Report{"detailed", code, name, detail, detailText, message});
    }
    void uploadEvent(uint32_t code, const std::string& name, const std::string& message) override
    {
        reports.push_back(Report{"event", code, name, -1, "", message});
    }

    size_t count(const std::string& name) const
    {
        return static_cast<size_t>(
            std::count_if(reports.begin(), reports.end(), [&](const Report& r) { return r.name == name; }));
    }
    size_t connectedCount() const
    {
        return static_cast<size_t>(
            std::count_if(reports.begin(), reports.end(), [](const Report& r) { return r.kind == "connected"; }));
    }
    const Report* find(const std::string& name) const
    {
        for (const Report& report : reports) {
            if (report.name == name) {
                return &report;
            }
        }
        return nullptr;
    }

    std::vector<Report> reports;
};

struct RecordedTunnel : InertTransport {
    explicit RecordedTunnel(const kvproxy::TunnelRequest& request)
        : kind(request.kind), port(request.port),
          options(request.options.data(), request.options.data() + request.options.size()),
          address(request.first.addressText()), firstPort(request.first.port()), tokenId(request.tokenId)
    {
    }
    // Carries nothing (the inert base): the session tests only look at what it was asked.
    std::string keyText() override { return "tcp:"; }
    bool registerAgain(uint32_t sessionId) override
    {
        registeredAgain.push_back(sessionId);
        return true;
    }

    kvproxy::TunnelKind kind;
    uint16_t port;
    std::vector<uint8_t> options;
    std::string address;
    uint16_t firstPort;
    uint32_t tokenId;
    std::vector<uint32_t> registeredAgain;
};

struct RecordedMtuSession : kvproxy::MtuProbeSession {
    bool isExpired() const override { return false; }
    bool isClosed() const override { return false; }
    void cancel() override { cancelled = true; }
    bool cancelled = false;
};

class RecordingTunnels : public kvproxy::TunnelFactory {
public:
    std::shared_ptr<kvproxy::OutputTransportBase> open(const kvproxy::TunnelRequest& request) override
    {
        auto tunnel = std::make_shared<RecordedTunnel>(request);
        opened.push_back(tunnel);
        return tunnel;
    }
    std::shared_ptr<kvproxy::MtuProbeSession> startMtuDetection(const kvproxy::TunnelRequest& request,
                                                                std::function<void(uint16_t)> onMtu) override
    {
        mtuPorts.push_back(request.port);
        this->onMtu = std::move(onMtu);
        mtuSession = std::make_shared<RecordedMtuSession>();
        return mtuSession;
    }

    std::vector<std::shared_ptr<RecordedTunnel>> opened;
    std::vector<uint16_t> mtuPorts;
    std::function<void(uint16_t)> onMtu;
    std::shared_ptr<RecordedMtuSession> mtuSession;
};

// A folder with a test CA whose server certificate names relay.test and 127.0.0.1.
struct SessionCa {
    std::string path;
    std::unique_ptr<TestCa> ca;
    SessionCa()
    {
        char pattern[] = "/tmp/kvsca.XXXXXX";
        path = mkdtemp(pattern);
        ca = std::make_unique<TestCa>(path, std::vector<std::string>{"DNS:relay.test", "IP:127.0.0.1"});
    }
    ~SessionCa() { std::filesystem::remove_all(path); }

    static SessionCa& shared()
    {
        static SessionCa folder;
        return folder;
    }
};

// The configuration a session reads, set up afresh for each test.
inline void configureClient(uint32_t authMethod = 3)
{
    kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance();
    kvproxy::ClientConfigure* config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
    config->m_username = "user";
    config->m_password = "secret";
    config->m_sn = "sn";
    config->m_clientType = 1;
    config->m_gameId = 2;
    config->m_loginAuthMethod = authMethod;
    config->m_gameArea = "area";
    config->m_sni = {"relay.test"};
}

// Settings for sessions against `relay`: its control ports in place of the fixed ones (after a
// closed port, so the probe sees one fail), its TLS port, a tick of 5 s lasting about 150 ms. A
// stopped channel waits up to 5 s for the relay to read its terminate: a relay that writes its
// replies a few bytes at a time can take more than a second to get to it on a loaded machine,
// and a close before that loses the request.
inline kvproxy::ControlSettings relaySettings(const TestRelay& relay, std::shared_ptr<kvproxy::TunnelFactory> tunnels,
                                              bool answeringControlPorts = true)
{
    kvproxy::ControlSettings settings;
    settings.trust.caFile = SessionCa::shared().ca->caFile;
    settings.controlPorts = {closedLoopbackPort()};
    if (answeringControlPorts) {
        settings.controlPorts.insert(settings.controlPorts.end(), relay.controlPorts.begin(), relay.controlPorts.end());
    }
    settings.tlsPort = relay.tlsPort;
    settings.ticksPerSecond = 32;
    settings.closeWaitMs = 5000;
    settings.tunnels = std::move(tunnels);
    return settings;
}

inline TestRelayOptions relayOptions(std::vector<std::string> switches = {}, std::string heartbeat = "5,3")
{
    TestRelayOptions options;
    options.tls = true;
    options.certFile = SessionCa::shared().ca->certFile;
    options.keyFile = SessionCa::shared().ca->keyFile;
    options.tcpDataPorts = 2;
    options.udpDataPorts = 2;
    options.heartbeat = std::move(heartbeat);
    options.switches = std::move(switches);
    return options;
}

// Stops the session and lets it go: a stopped session must be freed once its pending completions
// have run (its channel closes within the close bound), so nothing it holds may hold it in turn.
inline void stopAndExpectFreed(std::shared_ptr<kvproxy::ControlSession>& session, boost::asio::io_context& io)
{
    session->stop();
    std::weak_ptr<kvproxy::ControlSession> weak = session;
    session.reset();
    io.restart();
    EXPECT_TRUE(runUntil(io, [&] { return weak.expired(); })) << "the stopped session is still held";
}

} // namespace kvtest
