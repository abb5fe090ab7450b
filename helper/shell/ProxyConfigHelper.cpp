// Helper daemon: the service channel's calls and the launch rules.
#include "shell/ProxyConfigHelper.h"

#include "platform/channel/UserAccess.h"
#include "platform/store/ConfigStore.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <rapidjson/document.h>

#include "common/JsonLookup.h"
#include "session/RelayTunnels.h"
#include "shell/ObjTools.h"
#include "shell/ServiceCall.h"
#include "shell/ShellLog.h"

namespace kvshell {

namespace {

// Turns calls from the service channel into work for the manager and decides how long the daemon
// lives. The constructor ties the manager and the adapter to each other; runResume then prepares
// the message folder, restores leftovers, opens the channel and runs the loop. A message goes
// through onMessage to answer, which parses it, acts through m_manager and builds the JSON that is
// sent back. quit only ends the loop: the engine is stopped afterwards in runResume, once run()
// has returned.
std::string compact(const rapidjson::Value& value)
{
    return kvproxy::json::writeCompact(value);
}

// Copies the settings once, at construction, so a later change to m_settings does not reach these
// options. The channel's group and users are passed on too, which is why main.cpp reads the users
// file before it builds the helper.
kvproxy::EngineOptions engineOptions(const ShellSettings& settings)
{
    kvproxy::EngineOptions options;
    options.managementSocketPath = settings.managementSocketPath;
    options.managementGroup = settings.channel.groupName;
    options.trustedUsers = settings.channel.users;
    options.divertRpcSocketPath = settings.divertRpcSocketPath;
    options.dnsProbeHost = settings.dnsProbeHost;
    options.systemStore = settings.systemStore;
    options.tunOffload = settings.tunOffload;
    options.control.trust.caFile = settings.relayCaFile;
    options.control.trust.caPath = settings.relayCaPath;
    options.control.tunnels = std::make_shared<kvproxy::RelayTunnels>(kvproxy::protectedSockets());
    return options;
}

} // namespace

// Members are built in the order the header declares them, so m_settings has to stay first: the
// channel and the adapter read it, not the moved-from parameter. m_main likewise has to precede
// the listener, the timer and the signal set, which use it.
ProxyConfigHelper::ProxyConfigHelper(ShellSettings settings)
    : m_settings(std::move(settings)), m_channel(m_settings.messages, OrderedMessages{{kStatusMessage}}),
      m_adapter(std::make_shared<KVVPNAdapter>(engineOptions(m_settings))), m_listener(m_main, *this),
      m_checkTimer(m_main), m_signals(m_main, SIGINT, SIGTERM)
{
    const std::string resolvConf = m_settings.systemStore.resolvConfPath;
    // The resolver path is captured by value, so the query does not reach back into this object.
    m_manager = std::make_unique<KVManager>(
        m_channel, *m_adapter, m_main,
        LocalNetworkQueries{[] { return ObjTools::getLocalIp(); },
                            [resolvConf] { return ObjTools::getAllSystemDns(resolvConf); }});
    m_adapter->setManager(m_manager.get());
}

ProxyConfigHelper::~ProxyConfigHelper()
{
    // The adapter is shared and may outlive this object, so it has to forget the manager before
    // m_manager is destroyed.
    m_adapter->setManager(nullptr);
}

int ProxyConfigHelper::runResume(std::optional<int> adoptedFd)
{
    std::string error;
    if (!m_channel.prepare(error)) {
        shellLog("message folder: %s", error.c_str());
        return 1;
    }
    // A helper that starts runs no acceleration: what an earlier process left in the folder (its
    // last status "on", when it was killed) is not the truth, and an app that connects now must
    // not read it as such.
    m_channel.clear();
    // The installing users watch the folder as the group does.
    if (!platform::grantUsers(m_settings.messages.path, m_settings.channel.users, 05)) {
        shellLog("message folder: cannot give the installing users access: %s", std::strerror(errno));
    }
    // A helper that ended without its tear-down (killed while run without the service manager,
    // whose stop action does this) left its DNS settings, routes through the machine's interfaces,
    // share address and IP forwarding behind: they go back before a start reads the machine's own.
    std::vector<std::string> restored;
    if (platform::makeLinuxConfigStore(m_settings.systemStore)->restoreLeftovers(&restored)) {
        shellLog("restored the system settings that an earlier run left behind");
        for (const std::string& line : restored) {
            shellLog("  %s", line.c_str());
        }
    }
    // The channel opens after the old messages are cleared and the leftovers restored, so no call
    // is answered before that.
    const bool listening = adoptedFd ? m_listener.adopt(*adoptedFd, m_settings.channel, error)
                                     : m_listener.listen(m_settings.channel, error);
    if (!listening) {
        shellLog("service channel: %s", error.c_str());
        return 1;
    }
    shellLog("%s %s serving on %s%s", kHelperName, kHelperVersion, m_settings.channel.socketPath.c_str(),
             adoptedFd ? " (socket activation)" : "");
    m_checkTimer.expires_after(kLaunchCheck);
    // This looks once and does not repeat: a client that comes and goes within the 5 seconds ends
    // the daemon through onDisconnected. Cancelling the timer also calls the handler, with an
    // error set, hence the test.
    m_checkTimer.async_wait([this](const boost::system::error_code& failure) {
        if (!failure) {
            connectionCheckOnLaunch();
        }
    });
    m_signals.async_wait([this](const boost::system::error_code& failure, int signal) {
        if (!failure) {
            shellLog("signal %d received", signal);
            quit();
        }
    });
    m_main.run();

    // The engine stops before the daemon goes, so nothing it set up stays behind.
    if (m_adapter->engineRunning()) {
        shellLog("stopping the running acceleration before exit");
        m_adapter->disconnect();
    }
    m_adapter->waitForEngine();
    // Delayed messages posted by the engine's last reports.
    m_main.restart();
    // quit() has stopped the loop, and a stopped io_context runs nothing until restart(). poll()
    // runs the handlers that are ready and returns without waiting for later ones.
    m_main.poll();
    shellLog("%s exits", kHelperName);
    return 0;
}

void ProxyConfigHelper::connectionCheckOnLaunch()
{
    if (m_connections.empty()) {
        shellLog("no client within %lld seconds of launch", static_cast<long long>(kLaunchCheck.count()));
        quit();
    }
}

void ProxyConfigHelper::quit()
{
    // Several events can ask for the end, such as a signal just after the last client has gone;
    // the first one wins. The flag is set before anything is closed, so a nested call returns
    // here.
    if (m_shouldQuit) {
        return;
    }
    m_shouldQuit = true;
    m_checkTimer.cancel();
    m_signals.cancel();
    m_listener.close();
    m_main.stop();
}

void ProxyConfigHelper::onConnected(platform::ServiceChannelServer::ConnectionId id, const platform::PeerIdentity& peer)
{
    m_connections.insert(id);
    shellLog("client %llu connected (pid %d, uid %u)", static_cast<unsigned long long>(id), static_cast<int>(peer.pid),
             static_cast<unsigned>(peer.uid));
}

void ProxyConfigHelper::onDisconnected(platform::ServiceChannelServer::ConnectionId id, const std::string& reason)
{
    m_connections.erase(id);
    shellLog("client %llu gone: %s", static_cast<unsigned long long>(id), reason.c_str());
    // With two clients, the first to leave changes nothing and the second ends the daemon, whether
    // or not the engine is running.
    if (m_connections.empty()) {
        quit();
    }
}

void ProxyConfigHelper::onRefused(const std::optional<platform::PeerIdentity>& peer)
{
    if (peer) {
        shellLog("refused a client: pid %d, uid %u is neither root, nor in group %s, nor an installing user",
                 static_cast<int>(peer->pid), static_cast<unsigned>(peer->uid), m_settings.channel.groupName.c_str());
    } else {
        shellLog("refused a client whose credentials could not be read");
    }
}

void ProxyConfigHelper::onAcceptFailed(const std::string& reason, std::chrono::milliseconds pause)
{
    shellLog("service channel accept failed: %s; accepting again in %lld ms", reason.c_str(),
             static_cast<long long>(pause.count()));
}

void ProxyConfigHelper::onMessage(platform::ServiceChannelServer::ConnectionId id, const std::string& body)
{
    std::optional<std::string> reply = answer(body);
    // A body that could not be parsed has no id to answer to, so nothing is sent back.
    if (reply) {
        m_listener.send(id, *reply);
    }
}

std::optional<std::string> ProxyConfigHelper::answer(const std::string& body)
{
    std::optional<ServiceCall> call = parseServiceCall(body);
    if (!call) {
        shellLog("malformed call dropped (%zu bytes)", body.size());
        return std::nullopt;
    }
    const std::string& method = call->method;

    rapidjson::Document result(rapidjson::kObjectType);
    auto& allocator = result.GetAllocator();
    result.AddMember("id", rapidjson::Value(call->id), allocator);
    auto reply = [&](rapidjson::Value value) {
        // AddMember moves the value into result, which is then written whole, as in
        // {"id":7,"reply":"start"}. Each path through answer calls reply or noReply once; a second
        // call would add another member to the same document.
        result.AddMember("reply", value, allocator);
        return compact(result);
    };
    auto noReply = [&] {
        result.AddMember("noReply", true, allocator);
        return compact(result);
    };

    if (method == "getVersion") {
        return reply(rapidjson::Value(kHelperVersion, allocator));
    }
    if (method == "startConfig") {
        // A start that is no dictionary gives the engine an empty document, which it refuses
        // with "CONFIG_VPN_FAILED"; the answer is "start" either way.
        const std::string startConfig = call->objectArgument(0).value_or(std::string());
        m_manager->connectWithConfig(startConfig, call->objectArgument(1));
        return reply(rapidjson::Value("start", allocator));
    }
    if (method == "disconnect") {
        m_manager->disconnect();
        return reply(rapidjson::Value("disconnect", allocator));
    }
    if (method == "getMessage") {
        const std::optional<std::string> identifier = call->stringArgument(0);
        if (!identifier) {
            return noReply();
        }
        std::optional<std::string> stored = m_manager->getMessageObj(*identifier);
        rapidjson::Document message;
        if (stored) {
            message.Parse(stored->c_str(), stored->size());
        }
        // The test for a missing message comes first, because an unparsed document reports no
        // error.
        if (!stored || message.HasParseError()) {
            return noReply();
        }
        // A client gets an object in either case: a stored "on" becomes {"message":"on"}, while a
        // stored object is copied as it is. Numbers, arrays and the like count as no reply.
        if (message.IsString()) {
            rapidjson::Value wrapped(rapidjson::kObjectType);
            wrapped.AddMember("message", rapidjson::Value(message, allocator), allocator);
            return reply(std::move(wrapped));
        }
        if (message.IsObject()) {
            return reply(rapidjson::Value(message, allocator));
        }
        return noReply();
    }
    // Unlike a malformed body, an unknown method came with a valid id, so the caller is told there
    // is no reply.
    shellLog("unknown method %s", method.c_str());
    return noReply();
}

} // namespace kvshell
