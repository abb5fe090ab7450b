// The comparison of the Wi-Fi and the mobile link (see the header).
#include "network/NetworkDetectionManager.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <boost/asio/ip/tcp.hpp>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "client/BufferManager.h"
#include "client/IntermediaryBase.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/JsonValue.h"

namespace kvproxy {

namespace {

// A value that is not a string, such as a number, reads as an empty text. For a check point's
// method this means the comparison with "tcp" in onMessage fails and no detectors are started for
// it.
std::string textOf(const JsonValue* object, const char* key)
{
    const JsonValue* v = json::member(object, key);
    return json::isString(v) ? v->GetString() : std::string();
}

// The result 0 stands both for a configured 0 and for a value that cannot be used, and callers
// cannot tell the two apart: 65535 is kept, while the text "30" or the number -1 gives 0.
// startCompareTimer copes with this by raising an interval of 0 to one second.
uint16_t u16Of(const JsonValue* object, const char* key)
{
    const JsonValue* v = json::member(object, key);
    if (!json::isUnsigned(v)) {
        return 0;
    }
    if (v->GetUint() > 0xFFFF) {
        // Cut to 16 bits it would be another number (65536 seconds would become 0).
        KV_LOG_WARN("multiNetLink %s %u is out of range (0 to 65535), refused", key, v->GetUint());
        return 0;
    }
    return static_cast<uint16_t>(v->GetUint());
}

// Addresses are appended in document order, and that order matters: resolvePublicCheckPoint takes
// the first one that resolves. List entries that are not strings are left out without failing the
// rest.
void readCheckPoint(const JsonValue* object, CheckPointConf& into)
{
    into.enable = json::isTrue(json::member(object, "enable"));
    into.method = textOf(object, "method");
    into.port = u16Of(object, "port");
    if (const JsonValue* list = json::member(object, "address"); json::isArray(list)) {
        for (const JsonValue& entry : list->GetArray()) {
            if (entry.IsString()) {
                into.addresses.emplace_back(entry.GetString());
            }
        }
    }
}

// Writes a key followed by its object, so the caller must have an object open on the writer; a
// call at the top level or inside an array would break the document.
void writeRecord(rapidjson::Writer<rapidjson::StringBuffer>& w, const char* key, const LinkStatistics& s)
{
    w.Key(key);
    w.StartObject();
    w.Key("min");
    w.Int(static_cast<int32_t>(s.min));
    w.Key("max");
    w.Int(static_cast<int32_t>(s.max));
    w.Key("avg");
    w.Int(s.avg);
    w.Key("standardDeviation");
    w.Int(s.standardDeviation);
    w.EndObject();
}

} // namespace

NetworkDetectionManager::NetworkDetectionManager(std::shared_ptr<boost::asio::io_context> io,
                                                 clientSessionDelegator* delegator, uint32_t gameId)
    : m_ioContext(std::move(io)), m_delegator(delegator), m_gameId(gameId)
{
    // The socket callback is taken over once, here. It is handed to each detector that onMessage
    // creates, so one set in the game's record after construction does not reach this manager.
    const ClientConfig& record = Singleton<ClientConfigure>::instance()->getGameConfig(gameId);
    if (record.m_socketCallback) {
        m_protectSocket = record.m_socketCallback;
    }
}

// Fails only when no public check point could be resolved. The other settings are already stored
// by then, and a missing node address is not treated as an error here.
bool NetworkDetectionManager::initConfig()
{
    rapidjson::Document document;
    parseConfigText(Singleton<ClientConfigure>::instance()->getGameConfig(m_gameId).m_multiNetLinkConfig, document);
    const JsonValue* multiNetLink = json::member(document, "multiNetLink");
    const JsonValue* networkSwitch = json::member(multiNetLink, "networkSwitch");
    const JsonValue* networkCheck = json::member(multiNetLink, "networkCheck");
    m_networkSwitch.enable = json::isTrue(json::member(networkSwitch, "enable"));
    m_networkSwitch.compareTimes = u16Of(networkSwitch, "compareTimes");
    m_networkSwitch.compareInterval = u16Of(networkSwitch, "compareInterval");
    m_networkSwitch.packetLossVSdelay = textOf(networkSwitch, "packetLossVSdelay");
    m_networkSwitch.wifiVS4G = textOf(networkSwitch, "wifiVS4G");
    readCheckPoint(json::member(networkCheck, "gatewayCheckPoint"), m_gatewayCheckPoint);
    readCheckPoint(json::member(networkCheck, "publicCheckPoint"), m_publicCheckPoint);
    readCheckPoint(json::member(networkCheck, "nodeCheckPoint"), m_nodeCheckPoint);
    // The node address sits at the top level of the document, outside multiNetLink, while its port
    // comes from the node check point. This line therefore has to follow the readCheckPoint call
    // that fills m_nodeCheckPoint.
    m_nodeEndpoint = DetectionEndpoint{textOf(&document, "nodeAddress"), m_nodeCheckPoint.port};
    m_publicEndpoint = resolvePublicCheckPoint();
    m_evaluation = std::make_shared<simpleNetworkEvaluation>();
    m_evaluation->setWeights(m_networkSwitch.packetLossVSdelay, m_networkSwitch.wifiVS4G);
    if (m_publicEndpoint.address.empty()) {
        KV_LOG_ERROR("public ip is empty, start network detection failed.");
        return false;
    }
    return true;
}

DetectionEndpoint NetworkDetectionManager::resolvePublicCheckPoint()
{
    // The address stays empty until an entry resolves, and initConfig relies on that to recognise
    // failure. The port alone proves nothing, since it is written before the lookup.
    DetectionEndpoint result;
    boost::asio::ip::tcp::resolver resolver(*m_ioContext);
    for (const std::string& entry : m_publicCheckPoint.addresses) {
        // The split is at the first colon: "host:8080" gives the host "host" and the port 8080. An
        // entry without a colon has no port and is passed over.
        const size_t colon = entry.find(':');
        if (entry.empty() || colon == std::string::npos) {
            continue;
        }
        const std::string host = entry.substr(0, colon);
        result.port = static_cast<uint16_t>(std::atoi(entry.c_str() + colon + 1));
        // A name that does not resolve is skipped, so a bad entry before a good one does no harm.
        boost::system::error_code error;
        // This is the synchronous form of resolve, so the calling thread waits for the answer. The
        // service argument is empty because the port is taken from the entry's own text; of
        // several results the first is used.
        const auto results = resolver.resolve(host, "", error);
        if (error || results.empty()) {
            KV_LOG_WARN("resolve public check point %s failed: %s", host.c_str(), error.message().c_str());
            continue;
        }
        result.address = results.begin()->endpoint().address().to_string();
        KV_LOG_INFO("dns:%s to %s:%d", host.c_str(), result.address.c_str(), result.port);
        return result;
    }
    return result;
}

void NetworkDetectionManager::onMessage(uint32_t type, uint32_t /*value*/)
{
    if (type == 2 || type == 3) {
        return;
    }
    if (type != 0) {
        KV_LOG_ERROR("unknow network detection message type:%d.", static_cast<int>(type));
        return;
    }
    // stop() drops m_ioContext, so a start message after a stop ends here. The pointer has to be
    // tested before initConfig runs, because the resolver there dereferences it.
    if (!m_ioContext || !initConfig()) {
        KV_LOG_ERROR("start network detection failed.");
        return;
    }
    // Both links are measured against the same target, so that their figures can be compared. The
    // lambda is called only within this function, which is why it may capture the bare this
    // pointer.
    auto startPair = [this](int mobileKey, int wifiKey, const DetectionEndpoint& target) {
        auto mobile = std::make_shared<MobileNetworkDetection>(m_ioContext, m_protectSocket);
        m_detections[mobileKey] = mobile;
        mobile->start(target.address, target.port, "");
        auto wifi = std::make_shared<WifiNetworkDetection>(m_ioContext, m_protectSocket);
        m_detections[wifiKey] = wifi;
        wifi->start(target.address, target.port, "");
    };
    // Detection towards a target depends on its method being "tcp". If just one of the two targets
    // qualifies, two of the four detectors are missing and compareNetwork returns early on each
    // cycle.
    if (m_nodeCheckPoint.method == "tcp") {
        startPair(kMobileToNode, kWifiToNode, m_nodeEndpoint);
    }
    if (m_publicCheckPoint.method == "tcp") {
        startPair(kMobileToPublic, kWifiToPublic, m_publicEndpoint);
    }
    startCompareTimer();
}

NetworkDetectionManager::~NetworkDetectionManager()
{
    if (m_timer) {
        m_timer->halt();
    }
}

void NetworkDetectionManager::startCompareTimer()
{
    // An earlier timer is halted before it is replaced, because resetting the pointer alone would
    // not stop it if something else still held it.
    if (m_timer) {
        m_timer->halt();
    }
    m_timer = std::make_shared<AsioTimer>(*m_ioContext);
    // At least one second between cycles: an interval of 0 would spin the loop.
    const uint32_t seconds = std::max<uint32_t>(m_networkSwitch.compareInterval, 1);
    // The callback holds a weak pointer, so a running timer does not keep the manager alive. The
    // manager must be owned by a shared_ptr, otherwise lock() yields nothing and no comparison
    // takes place.
    std::weak_ptr<NetworkDetectionManager> weak = weak_from_this();
    m_timer->async_wait_times(AsioClock::duration(static_cast<AsioClock::rep>(seconds) * 1024), [weak] {
        if (auto self = weak.lock()) {
            self->compareNetwork();
        }
    });
}

void NetworkDetectionManager::compareNetwork()
{
    if (!m_evaluation) {
        return;
    }
    // All four detectors are needed, since a sum with one part missing would favour one link.
    // Looking up an absent key with [] inserts an empty pointer, which is why the other loops over
    // m_detections test each entry.
    for (const int key : {kMobileToNode, kWifiToNode, kMobileToPublic, kWifiToPublic}) {
        if (!m_detections[key]) {
            return;
        }
    }
    LinkStatistics records[4];
    // Array index and detector key are the same number: 0 and 1 are mobile to node and to public,
    // 2 and 3 are Wi-Fi in the same order. The sums below and reportSwitch depend on this layout.
    for (int key = 0; key < 4; ++key) {
        records[key] = m_detections[key]->getStatistics(m_networkSwitch.compareInterval);
    }
    const int32_t mobile = m_evaluation->score(records[0]) + m_evaluation->score(records[1]);
    const int32_t wifi = m_evaluation->score(records[2]) + m_evaluation->score(records[3]);
    // The weighted score is cut to a whole number, not rounded: a sum of 85 with a weight of 1.5
    // is 127.5 and counts as 127.
    const auto w = static_cast<int32_t>(static_cast<float>(wifi) * m_evaluation->m_wifiWeight);
    const auto m = static_cast<int32_t>(static_cast<float>(mobile) * m_evaluation->m_mobileWeight);
    // The comparison is strict, so equal weighted scores count as a cycle for Wi-Fi. onCycle has
    // to run before usesMobile() is read, because the new choice is what gets sent and reported.
    if (!m_choice.onCycle(m > w, m_networkSwitch.compareTimes)) {
        return;
    }
    const bool toMobile = m_choice.usesMobile();
    switchLink(toMobile);
    KV_LOG_INFO("is use 4G:%d, optimal link type: %s", toMobile ? 1 : 0, toMobile ? "4g" : "wifi");
    reportSwitch(records);
}

void NetworkDetectionManager::switchLink(bool mobile)
{
    if (!m_intermediary) {
        return;
    }
    // The frame is passed on without being filled here; the message type and the game id tell the
    // hub what to do.
    BufferPtr buffer = Singleton<BufferManager>::instance()->allocateFrame();
    m_intermediary->onTunMessage(mobile ? kMobileLinkChosen : kWifiLinkChosen, buffer, m_gameId);
}

void NetworkDetectionManager::reportSwitch(const LinkStatistics (&records)[4])
{
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> w(text);
    w.StartObject();
    w.Key("networkSwtichTo");
    w.String(m_choice.usesMobile() ? "4g" : "wifi");
    w.Key("timeStamp");
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    w.Int(static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count()));
    w.Key("network4gDetection");
    w.StartObject();
    writeRecord(w, "network4gToNode", records[0]);
    writeRecord(w, "network4gToPublic", records[1]);
    w.EndObject();
    w.Key("networkWifiDetection");
    w.StartObject();
    writeRecord(w, "networkWifiToNode", records[2]);
    writeRecord(w, "networkWifiToPublic", records[3]);
    w.EndObject();
    w.EndObject();
    if (m_delegator != nullptr) {
        m_delegator->uploadEvent(0, "UPLOAD_SWITCH", text.GetString());
    }
    // Results are cleared after the records were written, and also when there is no delegator. The
    // next comparison then does not rest on samples gathered before the switch.
    for (auto& [key, detector] : m_detections) {
        if (detector) {
            detector->clearResults();
        }
    }
}

void NetworkDetectionManager::stop(bool /*flag*/)
{
    // Detectors are stopped explicitly because clearing the map only gives up this manager's
    // reference, and one passed in through setDetection may have another owner.
    for (auto& [key, detector] : m_detections) {
        if (detector) {
            detector->stop();
        }
    }
    m_detections.clear();
    if (m_timer) {
        m_timer->halt();
        m_timer.reset();
    }
    // Giving up the context also marks the manager as stopped: a later start message finds it
    // empty and is refused.
    m_ioContext.reset();
    KV_LOG_INFO("network detection manager stop.");
}

} // namespace kvproxy
