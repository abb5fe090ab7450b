// The demonstration's path for end-to-end tests (the same layout as scripts/demo/netns.sh):
//
//   game (10.77.1.2) ---- relay (10.77.1.1 | 10.77.2.1, forwards) ---- server (10.77.2.2, 10.77.2.3)
//
// The game namespace is the user's machine: the helper daemon runs there, inside a mount namespace
// where /etc/resolv.conf and /var/lib are the test's own files, and the game's programs
// (scripts/demo/game_client.py) run there. The relay namespace runs the test relay on the control
// ports the engine knows and forwards like the Internet would; the server namespace runs the demo's
// game server (scripts/demo/game_server.py) on each of its addresses. Everything is removed when
// the object goes away.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/channel/ServiceChannelClient.h"
#include "support/BackgroundProcess.h"
#include "support/HelperProcess.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"
#include "support/TestRelay.h"
#include "support/V2rayServer.h"

namespace kvtest {

struct GamePathOptions {
    // Changes to the start document (engine fixture start_mode0.json, the relay's address and
    // password already set): a JSON pointer and the JSON text of its new value.
    std::vector<std::pair<std::string, std::string>> startSettings;
    // The divert document sent with the start document ("" for none).
    std::string divert;
    // A TLS control port on 443 with a certificate for the relay's address; the daemon trusts its CA.
    bool tls = false;
    // The relay opens no UDP data port and announces none at login (a relay configured for TCP
    // only): the engine carries UDP and ICMP flows inside TLS (needs `tls`).
    bool noUdpDataPort = false;
    // Switches of the test relay at start ("name=value").
    std::vector<std::string> relaySwitches;
    // The heartbeat the test relay announces at login ("interval,count"; empty: the relay's own).
    std::string relayHeartbeat;
    // UDP ports of the relay's ping line (what the app's node probes measure).
    size_t relayPingPorts = 0;
    // A chain of two relays: the test relay of the relay namespace is the entry node, and a second
    // one in a namespace of its own between it and the servers (10.77.3.2 | 10.77.2.1) is the exit
    // node; the entry has no route to the servers. The start document names the chain in its
    // "multiLink" section, so the engine logs in through a hop control session.
    bool hopChain = false;
    // Not empty: the relay namespace runs Debian's v2ray as a VLESS server for this user id on the
    // relay's address (it resolves the game server's names itself) instead of the test relay, and
    // the start document selects the VLESS mode (client mode 16) with the server's port and this id.
    std::string vlessUserId;
    // More arguments of the daemon.
    std::vector<std::string> helperArguments;
};

class GamePath {
public:
    static constexpr const char* kGameAddress = "10.77.1.2";
    static constexpr const char* kRelayAddress = "10.77.1.1";
    static constexpr const char* kServerAddress = "10.77.2.2";
    static constexpr const char* kSecondServerAddress = "10.77.2.3";
    static constexpr const char* kExitRelayAddress = "10.77.3.2";

    // Makes the namespaces and starts the game servers and the relay; fails the test when one
    // does not come up (check HasFatalFailure()).
    explicit GamePath(GamePathOptions options = {});
    ~GamePath();
    GamePath(const GamePath&) = delete;
    GamePath& operator=(const GamePath&) = delete;

    // Starts the daemon, sends the start (and divert) document over the service channel as the app
    // does and waits for "CONNECTED". The resolver file and state folder stay the same across
    // starts, so a second start finds what an earlier one left.
    void startConnected();
    // Starts the daemon as systemd does for the app: listens on the daemon's socket (returned)
    // now, and starts the daemon with that socket once the first client connects
    // (startOnFirstClient, false when no client came within `timeout`).
    std::string listenOnDemand();
    bool startOnFirstClient(std::chrono::milliseconds timeout);
    // "disconnect" over the service channel; true when the daemon then exits within 15 s with
    // status 0.
    bool disconnect();
    // Ends the daemon with SIGKILL: nothing runs its tear-down.
    void killHelper();
    // Runs the stop action of the built service unit (ExecStopPost) as the service manager runs it
    // once the helper has ended, with the built helper in place of the installed one, in the
    // helper's namespaces; its result (status -1 and a reason when the unit has none).
    CommandResult runUnitStopAction() const;
    HelperProcess* helper() { return m_helper.get(); }

    // game_client.py in the game namespace ("tcp", host, port, options...): its one result line
    // starts with "OK" when every byte came back.
    CommandResult game(const std::vector<std::string>& arguments,
                       std::chrono::milliseconds timeout = std::chrono::seconds(40)) const;
    // A game program started in the background (its output in the returned process's log).
    std::unique_ptr<BackgroundProcess> gameInBackground(const std::vector<std::string>& arguments,
                                                        const std::string& logPath) const;

    // The relay's ping-line ports (GamePathOptions::relayPingPorts of them).
    std::vector<uint16_t> relayPingPorts() const { return m_relay ? m_relay->pingPorts : std::vector<uint16_t>(); }
    // A counter of the relay; the sum of the counters whose names start with any of `prefixes`.
    int64_t relayCounter(const std::string& name);
    int64_t relayCounters(const std::vector<std::string>& prefixes);
    // A counter of the exit relay of a hop chain (-1 without one).
    int64_t exitRelayCounter(const std::string& name);
    // The VLESS server's access log (one line per request it took).
    std::string vlessAccessLog() const { return m_v2ray ? m_v2ray->accessLog() : std::string(); }
    // The relay process ends (every tunnel and login with it) and starts again on the same ports.
    void restartRelay();
    // One command on the relay's control socket and its answer (tests/relay/README.md).
    std::string relayCommand(const std::string& line);

    // What the engine may change of the game namespace: links, addresses, routes (all tables),
    // rules, IP forwarding and the resolver file.
    std::string machineState() const;
    std::string resolverText() const;
    const NetNamespace& gameNamespace() const { return *m_game; }
    // The namespace of the relay's address (for a server of the test's own there).
    const NetNamespace& relayNamespace() const { return *m_relayNs; }
    std::string file(const std::string& name) const { return m_dir.file(name); }

private:
    std::string startDocument() const;
    // Runs the daemon in the game namespace with its own resolver file and /var/lib.
    void launchHelper(int listenFd);
    void stopRelay();

    GamePathOptions m_options;
    TempDir m_dir;
    std::unique_ptr<NetNamespace> m_game;
    std::unique_ptr<NetNamespace> m_relayNs;
    std::unique_ptr<NetNamespace> m_server;
    std::unique_ptr<NetNamespace> m_exitNs;
    std::unique_ptr<TestRelay> m_exitRelay;
    std::vector<std::unique_ptr<VethPair>> m_links;
    std::vector<std::unique_ptr<BackgroundProcess>> m_servers;
    std::string m_caFile;
    TestRelayOptions m_relayOptions;
    std::unique_ptr<TestRelay> m_relay;
    std::unique_ptr<V2rayServer> m_v2ray;
    std::unique_ptr<HelperProcess> m_helper;
    platform::ServiceChannelClient m_client;
    int m_listenFd = -1;
};

} // namespace kvtest
