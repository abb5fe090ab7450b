// Status manager: the status machine over the engine's event states and the messages for the app.
#include "shell/KVManager.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <rapidjson/document.h>

#include "common/JsonLookup.h"
#include "netconf/SocketProtect.h"
#include "shell/ShellLog.h"

namespace kvshell {

namespace {

std::string compact(const rapidjson::Value& value)
{
    return kvproxy::json::writeCompact(value);
}

// Writes the text as a quoted, escaped JSON string. StringRef does not copy, so the value is only
// good while text lives; it is written out before the return.
std::string jsonString(const std::string& text)
{
    rapidjson::Value value(rapidjson::StringRef(text.data(), text.size()));
    return compact(value);
}

} // namespace

// m_alive points back at this manager. Callbacks that run later hold it weakly and lock it before
// they touch the manager.
KVManager::KVManager(MessageChannel& channel, EngineControl& engine, boost::asio::io_context& mainQueue,
                     LocalNetworkQueries queries)
    : m_wormhole(channel), m_engine(engine), m_mainQueue(mainQueue), m_queries(std::move(queries)),
      m_alive(std::make_shared<KVManager*>(this))
{
}

// The watch's callback reaches m_mainQueue through this, so the watch is stopped before the
// members go.
KVManager::~KVManager()
{
    stopListenNetworkChange();
}

int KVManager::accStatus() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accStatus;
}

void KVManager::connectWithConfig(const std::string& startConfig, const std::optional<std::string>& divertConfig)
{
    if (m_engine.engineRunning()) {
        // One engine at a time: the running one stops (and reports it) before the new one starts.
        shellLog("an acceleration is still running: stopping it before the new start");
        // Goes to the engine directly and not through disconnect() of this class, so the app is
        // not sent status 4 in the middle of a restart.
        m_engine.disconnect();
    }
    // The old engine's thread has ended after this, so its last events cannot overwrite the status
    // 3 set below. It must not be called on the engine thread, which would wait for itself.
    m_engine.waitForEngine();
    // The machine's own DNS servers, read before this start's tun set-up writes the tunnel's
    // server into the resolver file: they are what the divert configuration's "local" section
    // names.
    std::vector<std::string> dns = m_queries.dnsServers ? m_queries.dnsServers() : std::vector<std::string>();
    // Cleared before status 3 is posted; the other way round the new status would be wiped with
    // the old messages.
    m_wormhole.clear();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_accStatus = 3;
        // Forgetting the last event makes the new run's first report count as new, even when it
        // equals the final one of the run before.
        m_eventName.clear();
        m_eventCode = 0;
        m_eventMessage.clear();
    }
    postStatusChange(3, std::string(), 0, std::string());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_accConfig = startConfig;
        m_cn2Config = divertConfig;
        m_localDnsServers = std::move(dns);
    }
    // No network watch ran since the last acceleration: the relay sockets of this one look the
    // primary interface up afresh.
    kvproxy::socketProtector().networkChanged();
    // Comes last because the engine starts on its own thread: its connected event may arrive at
    // once and reads the divert configuration and DNS servers stored above.
    m_engine.connectWithConfig(startConfig);
}

void KVManager::disconnect()
{
    // Status 4 goes first: the engine reports its stop on its own thread, and its last status
    // (idle) must not be overtaken by this one.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_accStatus = 4;
    }
    postStatusChange(4, std::string(), 0, std::string());
    m_engine.disconnect();
    {
        // From here getCn2ConfigDict gives none until the next start stores a configuration.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_accConfig.reset();
        m_cn2Config.reset();
    }
    stopListenNetworkChange();
}

// Works in two steps: under the lock the event is recorded and mapped to a status and an action,
// then the action runs with the lock released. States 1 to 3 mean connecting (3) and 4 means
// connected (1). State 22 leaves the status alone, and the rest mean idle (2). Of those, 9 and
// above also stop the engine and 0 de-initialises it, while 5 to 8 only change the status.
void KVManager::clientEvent(int state, const std::string& eventName, int64_t code, const std::string& message)
{
    enum class Action { None, Connected, Stop, DeInitial };
    Action action = Action::None;
    bool post = false;
    int status = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Compared before the fields are overwritten. The state is not part of the comparison: a
        // repeat of the same name, code and message is not posted, though its status and action
        // still take effect.
        post = eventName != m_eventName || code != m_eventCode || message != m_eventMessage;
        m_eventName = eventName;
        m_eventCode = code;
        m_eventMessage = message;
        if (state >= 1 && state <= 3) {
            m_accStatus = 3;
        } else if (state == 4) {
            m_accStatus = 1;
            action = Action::Connected;
        } else if (state != 22) {
            m_accStatus = 2;
            if (state >= 9) {
                action = Action::Stop;
            } else if (state == 0) {
                action = Action::DeInitial;
            }
        }
        // Copied under the lock so that the message below carries the status this event left, even
        // if another thread changes m_accStatus meanwhile.
        status = m_accStatus;
    }
    switch (action) {
    case Action::Connected: {
        startListenNetworkChange();
        // This locks m_mutex itself. The mutex is not recursive, so calling it inside the locked
        // block above would deadlock.
        const std::optional<std::string> divert = getCn2ConfigDict();
        if (!divert) {
            postVPNLogMessage("没有分流配置文件");
        } else {
            postVPNLogMessage(m_engine.startCn2WithConfig(*divert) ? "开启分流成功" : "开启分流失败");
        }
        break;
    }
    case Action::Stop:
        // The engine's own disconnect, so a stop caused by an event leaves status 2 and not the 4
        // of a stop on request.
        m_engine.disconnect();
        stopListenNetworkChange();
        break;
    case Action::DeInitial:
        m_engine.deInitial();
        stopListenNetworkChange();
        break;
    case Action::None:
        break;
    }
    if (post) {
        postStatusChange(status, eventName, code, message);
    }
    if (action == Action::Stop || action == Action::DeInitial) {
        // The acceleration ended: what it reported is made durable now, not at the next message.
        m_wormhole.flush();
    }
}

// Fields with nothing to say are left out: a fresh start gives {"status":3}, and an absent code
// stands for 0. It takes no lock, so callers pass the values in.
void KVManager::postStatusChange(int status, const std::string& eventName, int64_t code, const std::string& message)
{
    rapidjson::Document dictionary(rapidjson::kObjectType);
    auto& allocator = dictionary.GetAllocator();
    dictionary.AddMember("status", status, allocator);
    if (!eventName.empty()) {
        dictionary.AddMember("eventName", rapidjson::Value(eventName.c_str(), allocator), allocator);
    }
    if (code != 0) {
        dictionary.AddMember("code", rapidjson::Value(static_cast<int64_t>(code)), allocator);
    }
    if (!message.empty()) {
        dictionary.AddMember("message", rapidjson::Value(message.c_str(), allocator), allocator);
    }
    m_wormhole.write(kStatusMessage, compact(dictionary));
}

void KVManager::clientLogMessage(const std::string& text)
{
    if (text.empty()) {
        return;
    }
    shellLog("日志：%s", text.c_str());
    m_wormhole.write(kLogMessage, jsonString(text));
}

void KVManager::clientPingData(const std::string& text)
{
    rapidjson::Document report;
    // The iterative parser keeps its own stack, so deeply nested input does not deepen the call
    // stack.
    report.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
    if (report.HasParseError() || !report.IsObject()) {
        return;
    }
    auto name = report.FindMember("eventName");
    // Only the current latency report is passed on. Text that is no JSON object, or has another or
    // no eventName, is dropped without a message.
    if (name == report.MemberEnd() || !name->value.IsString() ||
        std::string(name->value.GetString(), name->value.GetStringLength()) != "DELAY_DETECTION_CURRENT") {
        return;
    }
    shellLog("ping: %s", text.c_str());
    m_wormhole.write(kPingMessage, compact(report));
}

// Writes the log message half a second later on the main queue, and returns at once.
void KVManager::postVPNLogMessage(const std::string& text)
{
    auto timer = std::make_shared<boost::asio::steady_timer>(m_mainQueue, std::chrono::milliseconds(500));
    // The handler holds the timer itself; otherwise the timer would be destroyed on return and the
    // wait cancelled.
    timer->async_wait(
        [timer, text, alive = std::weak_ptr<KVManager*>(m_alive)](const boost::system::error_code& error) {
            auto self = alive.lock();
            if (!self || error) {
                return;
            }
            (*self)->m_wormhole.write(kLogMessage, jsonString(text));
        });
}

std::optional<std::string> KVManager::getMessageObj(const std::string& identifier)
{
    return m_wormhole.read(identifier);
}

std::optional<std::string> KVManager::getCn2ConfigDict() const
{
    std::optional<std::string> stored;
    std::vector<std::string> dns;
    {
        // Copied out so that the parsing and the address query run without the lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        stored = m_cn2Config;
        dns = m_localDnsServers;
    }
    if (!stored) {
        return std::nullopt;
    }
    rapidjson::Document divert;
    divert.Parse<rapidjson::kParseIterativeFlag>(stored->c_str(), stored->size());
    if (divert.HasParseError() || !divert.IsObject()) {
        // Text that is no JSON object is replaced by an empty one, so the engine still gets the
        // "local" section.
        divert.SetObject();
    }
    auto& allocator = divert.GetAllocator();
    const std::string localIp = m_queries.localIp ? m_queries.localIp() : std::string();
    // Keeps the list from being empty, which dns.front() below relies on.
    if (dns.empty()) {
        dns.push_back("0.0.0.0");
    }
    rapidjson::Value servers(rapidjson::kArrayType);
    for (const std::string& server : dns) {
        servers.PushBack(rapidjson::Value(server.c_str(), allocator), allocator);
    }
    rapidjson::Value server(rapidjson::kObjectType);
    server.AddMember("localaddress", rapidjson::Value(localIp.empty() ? "0.0.0.0" : localIp.c_str(), allocator),
                     allocator);
    server.AddMember("mark", 0, allocator);
    // AddMember moves the array and leaves servers null, so the single server below is taken from
    // dns.
    server.AddMember("localdnsservers", servers, allocator);
    server.AddMember("localdnsserver", rapidjson::Value(dns.front().c_str(), allocator), allocator);
    rapidjson::Value local(rapidjson::kObjectType);
    local.AddMember("server", server, allocator);
    // AddMember does not look for an existing name; without the removal the object would hold
    // "local" twice.
    if (divert.HasMember("local")) {
        divert.RemoveMember("local");
    }
    divert.AddMember("local", local, allocator);
    const std::string text = compact(divert);
    shellLog("cn2Config:%s", text.c_str());
    return text;
}

void KVManager::startListenNetworkChange()
{
    std::lock_guard<std::mutex> lock(m_networkMutex);
    // A repeated connected event keeps the running watch instead of making a second one.
    if (m_internetReachability && m_internetReachability->running()) {
        return;
    }
    m_internetReachability = std::make_unique<platform::NetworkChangeNotifier>();
    std::string error;
    const bool started = m_internetReachability->start(
        [this, alive = std::weak_ptr<KVManager*>(m_alive)](int status) {
            // At once, on the watch's thread: the next relay socket must not be bound to the
            // interface the path just left.
            kvproxy::socketProtector().networkChanged();
            // Only the report moves to the main queue. It locks m_alive there, so one still queued
            // when the manager is gone does nothing.
            boost::asio::post(m_mainQueue, [alive, status] {
                if (auto self = alive.lock()) {
                    (*self)->networkStatusChanged(status);
                }
            });
        },
        error);
    if (!started) {
        shellLog("network change watch failed: %s", error.c_str());
        // Dropped so that the next connected event tries again with a new watch.
        m_internetReachability.reset();
        return;
    }
    // The watch reports changes from now on; one that came between the start and now is not
    // reported, so the interface is looked up again.
    kvproxy::socketProtector().networkChanged();
}

void KVManager::stopListenNetworkChange()
{
    std::unique_ptr<platform::NetworkChangeNotifier> notifier;
    {
        std::lock_guard<std::mutex> lock(m_networkMutex);
        // Taken out under the lock and stopped after it is released. A second call finds nothing
        // and does nothing, as when a stop on request is followed by the engine's own final event.
        notifier = std::move(m_internetReachability);
    }
    if (notifier) {
        notifier->stop();
    }
}

void KVManager::networkStatusChanged(int status)
{
    switch (status) {
    case 0:
        shellLog("No network connection");
        break;
    case 1:
        shellLog("Connected via Cellular Data");
        break;
    case 2:
        shellLog("Connected via WiFi");
        break;
    default:
        break;
    }
    // Sent for unnamed values too: status 2 gives "网络切换>2" after the usual delay.
    postVPNLogMessage("网络切换>" + std::to_string(status));
}

} // namespace kvshell
