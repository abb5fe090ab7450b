// The helper daemon: serves the service channel (getVersion, startConfig, disconnect,
// getMessage) and ends itself by the launch rules: when no client has connected within 5 seconds
// of its start, or when the last client has gone, it stops a running engine (so no routes or DNS
// settings stay behind) and exits. Everything but the engine runs on the main thread's loop.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/channel/ServiceChannelServer.h"
#include "shell/KVManager.h"
#include "shell/KVVPNAdapter.h"
#include "shell/MessageChannel.h"
#include "shell/ShellSettings.h"

namespace kvshell {

class ProxyConfigHelper : public platform::ServiceChannelServer::Handler {
public:
    static constexpr std::chrono::seconds kLaunchCheck{5};

    explicit ProxyConfigHelper(ShellSettings settings);
    ~ProxyConfigHelper() override;

    // Listens (on the socket the service manager passed, when `adoptedFd` is set) and serves until
    // the launch rules end the daemon. Returns the process exit status.
    int runResume(std::optional<int> adoptedFd);

    // platform::ServiceChannelServer::Handler
    void onConnected(platform::ServiceChannelServer::ConnectionId id, const platform::PeerIdentity& peer) override;
    void onMessage(platform::ServiceChannelServer::ConnectionId id, const std::string& body) override;
    void onDisconnected(platform::ServiceChannelServer::ConnectionId id, const std::string& reason) override;
    void onRefused(const std::optional<platform::PeerIdentity>& peer) override;
    void onAcceptFailed(const std::string& reason, std::chrono::milliseconds pause) override;

private:
    void connectionCheckOnLaunch();
    void quit();
    // The answer body of one call; none for a body that is no call at all.
    std::optional<std::string> answer(const std::string& body);

    ShellSettings m_settings;
    boost::asio::io_context m_main;
    FolderMessageChannel m_channel;
    std::shared_ptr<KVVPNAdapter> m_adapter;
    std::unique_ptr<KVManager> m_manager;
    platform::ServiceChannelServer m_listener;
    std::set<platform::ServiceChannelServer::ConnectionId> m_connections;
    boost::asio::steady_timer m_checkTimer;
    boost::asio::signal_set m_signals;
    bool m_shouldQuit = false;
};

} // namespace kvshell
