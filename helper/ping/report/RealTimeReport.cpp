// The real-time delay report: one report "real_time_report_time" minutes after the manager last
// (re)started its measurements, with the identity of the user, client, game and acceleration and
// the statistics of every running detector, posted over HTTPS by a report client of its own.
#include <rapidjson/document.h>

#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "ping/report/DelayDetectionManager.h"
#include "ping/report/HttpClient.h"
#include "ping/report/SortedJson.h"

namespace kvproxy {

namespace {

using Allocator = rapidjson::Document::AllocatorType;

// Passing the allocator makes RapidJSON copy the characters, so the argument may be a temporary,
// as the game name and the report time's local string need. The explicit size keeps embedded null
// characters.
JsonValue text(const std::string& value, Allocator& allocator)
{
    return JsonValue(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), allocator);
}

// The parsed statistics of a running detector, or nothing when it has none (or they do not parse).
bool statisticsOf(const std::shared_ptr<DelayDetector>& detector, Allocator& allocator, JsonValue& into)
{
    if (!detector) {
        return false;
    }
    const std::string statistics = detector->getStatistics();
    if (statistics.empty()) {
        return false;
    }
    // Parses with the report's allocator instead of a pool of its own, so the nodes share the
    // report's memory and lifetime.
    rapidjson::Document parsed(&allocator);
    parsed.Parse(statistics.c_str(), statistics.size());
    if (parsed.HasParseError()) {
        return false;
    }
    // A deep copy: parsed is destroyed on return, while the caller keeps this value.
    into = JsonValue(parsed, allocator);
    return true;
}

// Adds the member only when there are statistics, so a section without any stays empty and can be
// left out later. StringRef stores the key's pointer without copying it, so the key must outlive
// the report; the callers pass literals.
void addOne(JsonValue& section, const char* key, const std::shared_ptr<DelayDetector>& detector, Allocator& allocator)
{
    JsonValue value;
    if (statisticsOf(detector, allocator, value)) {
        section.AddMember(rapidjson::StringRef(key), value, allocator);
    }
}

// Detectors without statistics leave no gap, so an array index does not identify a detector: if
// the second of three has none, the third one's statistics stand at index 1. A list with no
// statistics at all adds no key.
void addList(JsonValue& section, const char* key, const std::vector<std::shared_ptr<DelayDetector>>& detectors,
             Allocator& allocator)
{
    JsonValue array(rapidjson::kArrayType);
    for (const std::shared_ptr<DelayDetector>& detector : detectors) {
        JsonValue value;
        if (statisticsOf(detector, allocator, value)) {
            array.PushBack(value, allocator);
        }
    }
    if (!array.Empty()) {
        section.AddMember(rapidjson::StringRef(key), array, allocator);
    }
}

} // namespace

void DelayDetectionManager::startRealTimeReportTimer()
{
    const ClientConfig& main = Singleton<ClientConfigure>::instance()->defaultConfig();
    // Without a URL or a login token the report could not be sent, so no timer is armed. A missing
    // configuration ends here too, under the same log line.
    if (!m_conf || m_conf->getReportUrl().empty() || main.m_loginToken.empty()) {
        KV_LOG_ERROR("report url or token is empty");
        return;
    }
    // Cancelling the earlier wait before arming makes a restart count the full time anew.
    cancelTimer(m_realTimeReportTimer);
    // The configured time is in minutes and reportMinuteMs gives the length of one: with 60000, a
    // time of 5 arms the timer for 300000 ms.
    const uint32_t ms = m_conf->getRealTimeReportTime() * m_timing.reportMinuteMs;
    arm(m_realTimeReportTimer, std::chrono::milliseconds(ms), &DelayDetectionManager::onRealTimeReportTimer);
}

// Does not arm the timer again, so one start leads to at most one report.
void DelayDetectionManager::onRealTimeReportTimer(const boost::system::error_code& error)
{
    if (error) {
        KV_LOG_ERROR("real time report timer error,code=%d,msg=%s", error.value(), error.message().c_str());
        return;
    }
    sendRealTimeReport();
}

// Builds and logs the report first and then checks that it can be sent, so the text reaches the
// debug log even without an event loop. An exception from building or from starting the post ends
// in the log instead of leaving the timer handler.
void DelayDetectionManager::sendRealTimeReport()
{
    try {
        const std::string report = buildRealTimeReport();
        KV_LOG_DEBUG("report data: %s", report.c_str());
        if (!m_ioContext || !m_conf) {
            return;
        }
        auto client = std::make_shared<HttpClient>(*m_ioContext, m_reportTrust);
        const std::string& credential = Singleton<ClientConfigure>::instance()->defaultConfig().m_loginToken;
        // The lambda holds the client and the client stores the lambda, a cycle that lasts until
        // the client drops its callback. It runs after this function has returned, outside the try
        // block, unless post refuses the URL at once. For an answer other than 200 it does not
        // run, so neither line below is logged.
        client->post(m_conf->getReportUrl(), report, credential, [client](const HttpClient::Result& result) {
            if (result.code == 1) {
                KV_LOG_ERROR("report failed,code=%d,msg=%s", result.code, result.msg.c_str());
            } else {
                KV_LOG_INFO("report success");
            }
        });
    } catch (const std::exception& e) {
        KV_LOG_ERROR("real time report failed,exception=%s", e.what());
    }
}

// Every part is built on the report's allocator and then moved into its parent. AddMember leaves
// the moved value null, so an object must be filled completely before it is attached: productLine
// before clientInfo takes it, and the sections before clientDelay does.
std::string DelayDetectionManager::buildRealTimeReport() const
{
    const ClientConfig& main = Singleton<ClientConfigure>::instance()->defaultConfig();
    rapidjson::Document report(rapidjson::kObjectType);
    Allocator& allocator = report.GetAllocator();
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Milliseconds since the epoch, sent as a JSON string and not as a number.
    const std::string reportTime = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());

    JsonValue accInfo(rapidjson::kObjectType);
    accInfo.AddMember("group_id", text(main.m_groupId, allocator), allocator);
    accInfo.AddMember("mode", main.m_mode, allocator);
    accInfo.AddMember("server_id", main.m_serverId, allocator);
    accInfo.AddMember("zone", text(main.m_selectZoneFlag, allocator), allocator);

    JsonValue productLine(rapidjson::kObjectType);
    productLine.AddMember("type", text(main.m_productLineType, allocator), allocator);
    productLine.AddMember("version", text(main.m_productLineVersion, allocator), allocator);
    JsonValue clientInfo(rapidjson::kObjectType);
    clientInfo.AddMember("client_type", main.m_clientType, allocator);
    clientInfo.AddMember("product_line", productLine, allocator);

    JsonValue gameInfo(rapidjson::kObjectType);
    gameInfo.AddMember("id", main.m_gameId, allocator);
    // The name is empty when there is no configuration; the member itself is present either way.
    gameInfo.AddMember("name", text(m_conf ? m_conf->getGameName() : std::string(), allocator), allocator);

    JsonValue direct(rapidjson::kObjectType);
    addOne(direct, "gateway", m_gateway.detector, allocator);
    addList(direct, "publics", m_publicDetectors, allocator);
    addOne(direct, "detection_point", m_directDetectionPoint.detector, allocator);
    addOne(direct, "game_server", m_directGameServer.detector, allocator);
    JsonValue tunnel(rapidjson::kObjectType);
    addList(tunnel, "entry_node", m_entryNodes, allocator);
    addOne(tunnel, "exit_node", m_tunnelExitNode.detector, allocator);
    addOne(tunnel, "detection_point", m_tunnelDetectionPoint.detector, allocator);
    addOne(tunnel, "game_server", m_tunnelGameServer.detector, allocator);
    JsonValue bypass(rapidjson::kObjectType);
    addList(bypass, "entry_node", m_multiLinkEntryNodes, allocator);
    addOne(bypass, "exit_node", m_bypassExitNode.detector, allocator);
    addOne(bypass, "detection_point", m_bypassDetectionPoint.detector, allocator);
    addOne(bypass, "game_server", m_bypassGameServer.detector, allocator);
    JsonValue clientDelay(rapidjson::kObjectType);
    for (auto* section : {&bypass, &direct, &tunnel}) {
        // A section without statistics is left out, but client_delay is added regardless and may
        // be an empty object.
        if (section->MemberCount() != 0) {
            const char* name = section == &bypass ? "bypass" : section == &direct ? "direct" : "tunnel";
            clientDelay.AddMember(rapidjson::StringRef(name), *section, allocator);
        }
    }

    report.AddMember("acc_info", accInfo, allocator);
    report.AddMember("client_delay", clientDelay, allocator);
    report.AddMember("client_info", clientInfo, allocator);
    report.AddMember("game_info", gameInfo, allocator);
    report.AddMember("real_report", true, allocator);
    report.AddMember("report_time", text(reportTime, allocator), allocator);
    report.AddMember("sn", text(main.m_sn, allocator), allocator);
    report.AddMember("start_acc_time", text(m_startTime, allocator), allocator);
    report.AddMember("username", text(main.m_username, allocator), allocator);
    // The writer sorts the names at every level, so the order of the AddMember calls has no effect
    // on the text.
    return writeSortedCompact(report);
}

} // namespace kvproxy
