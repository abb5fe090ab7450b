// Usage reports; see DataUploadManager.h.
#include "DataUploadManager.h"

#include "CommonTool.h"
#include "JsonValue.h"
#include "NetTypeString.h"
#include "NetworkManager.h"

#include <QDateTime>
#include <QTimer>
#include <QUuid>
#include <cmath>
#include <utility>

namespace {

// Builds the JSON bodies of the usage reports and posts them, counting each report until it is
// answered or given up. An attempt begins with markTryStart; its first outcome goes out through a
// try report, which also stores a start time and a group id in the settings. The later quality
// report reads both back, so the two reports share one group id and the duration runs from that
// outcome. Bodies pass through post, which counts, and send, which retries; settleOne ends the
// count and releases the callbacks that whenSettled collected.
const QString QualityStartKey = QStringLiteral("kAccQualityStartTime");
const QString GroupIdKey = QStringLiteral("kDataUploadGroupId");
const QString RecentAppNodeKey = QStringLiteral("kRecentAccSuccessNodeInfo");

QJsonObject errorDetail(qint64 code, const QString& message)
{
    return {{QStringLiteral("error_code"), code}, {QStringLiteral("error_msg"), message}};
}

QJsonObject speedMode(const QString& name)
{
    return {{QStringLiteral("mode_code"), 4}, {QStringLiteral("mode_name"), name}};
}

QJsonObject speedWay()
{
    return {{QStringLiteral("way_name"), QStringLiteral("游戏加速")}, {QStringLiteral("way_code"), 0}};
}

// Without a zone neither key is added to the body. With one, an empty zone name falls back to the
// game's Chinese name and an acct_id below 1 to the game's own id: for game 12, a zone with no
// name and acct_id 0 is reported under the game's name and 12.
void addZoneFields(QJsonObject& body, const std::optional<GameZoneInfo>& zone, const KVGameInfo& game)
{
    if (!zone) {
        return;
    }
    const GameZoneInfo& selected = zone->selectedZone();
    body.insert(QStringLiteral("game_zone"), selected.name.isEmpty() ? game.game_name_cn : selected.name);
    body.insert(QStringLiteral("game_zone_id"), selected.acct_id >= 1 ? selected.acct_id : game.game_id);
}

} // namespace

// The network, tool and settings are held by reference and must outlive this object. The
// networking way is a function, not a text, so the attempt and quality reports ask for it when
// they build their body; setNetworkingWay replaces the default.
DataUploadManager::DataUploadManager(NetworkManager& network, CommonTool& tool, QSettings& defaults,
                                     std::function<double()> serverTimeOffset, QObject* parent)
    : QObject(parent), m_network(network), m_tool(tool), m_defaults(defaults), m_offset(std::move(serverTimeOffset)),
      m_networkingWay(&NetTypeString::getNetTypeString)
{
}

// The offset is in seconds and is added before the conversion to milliseconds: a local clock of
// 1700000000.25 s with an offset of 2.5 gives 1700000002750. The offset is asked for on each call,
// so two times subtracted from each other also contain any change of it in between.
qint64 DataUploadManager::now() const
{
    const double seconds = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 + m_offset();
    return static_cast<qint64>(std::trunc(seconds * 1000.0));
}

QJsonObject DataUploadManager::deviceInfo(const QString& cpu) const
{
    // Read once and used for both "mac" and "sn". The first call of a run can wait for the keyring
    // in an event loop, so other code of the app may run before the body is finished.
    const QString code = m_tool.deviceCode();
    return {{QStringLiteral("device_model"), CommonTool::deviceModel()},
            {QStringLiteral("mac"), code},
            {QStringLiteral("os"), CommonTool::systemVersion()},
            {QStringLiteral("cpu"), cpu},
            {QStringLiteral("sn"), code}};
}

QJsonObject DataUploadManager::common(const QString& cpu) const
{
    return {{QStringLiteral("device_info"), deviceInfo(cpu)},
            {QStringLiteral("client_type"), 60},
            {QStringLiteral("client_version"), m_tool.appVersion()}};
}

// Arms the next try report. Calling it again before an outcome restarts the measured time, and
// without it both try reports return without sending anything.
void DataUploadManager::markTryStart()
{
    m_tryStart = true;
    m_accTryStartTime = now();
}

// Called by both try reports, whether the attempt succeeded or not, so each reported outcome
// replaces the start and group id that the next quality report will read.
QString DataUploadManager::startAttempt(qint64 nowMs)
{
    m_defaults.setValue(QualityStartKey, nowMs);
    const QString groupId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_defaults.setValue(GroupIdKey, groupId);
    // Written out at once, so that the pair is still there for a quality report if the app ends
    // abruptly.
    m_defaults.sync();
    return groupId;
}

void DataUploadManager::reportGameAccTry(bool success, qint64 errorCode, const QString& errorMessage,
                                         const std::optional<GameZoneInfo>& zone,
                                         const std::optional<KVNodeInfoModel>& node, const KVGameInfo& game,
                                         const QJsonObject& cn2)
{
    if (!m_tryStart) {
        return; // only the first outcome of an attempt is reported
    }
    // Cleared before the body is built: common can run an event loop while the device code is
    // read, and a second outcome arriving there must find the attempt already reported.
    m_tryStart = false;
    // Taken once, before the body is built, so that a wait for the device code doesn't lengthen
    // the attempt. The same value becomes the stored start of the acceleration.
    const qint64 nowMs = now();
    QJsonObject body = common(QStringLiteral("Apple cpu"));
    body.insert(QStringLiteral("group_id"), startAttempt(nowMs));
    body.insert(QStringLiteral("game"), game.game_id);
    body.insert(QStringLiteral("networking_way"), m_networkingWay());
    addZoneFields(body, zone, game);
    body.insert(QStringLiteral("error_detail"), errorDetail(errorCode, errorMessage));
    body.insert(QStringLiteral("is_success"), success ? 1 : 0);
    // A missing or differently typed "server" reads as an empty object, so both cn2 addresses are
    // then sent as empty texts and the report still goes out.
    const QJsonObject server = Json::dictionaryValue(cn2.value(QStringLiteral("server")));
    body.insert(QStringLiteral("client_to_frontnode"),
                QJsonObject{{QStringLiteral("ip"), node ? node->public_ip : QString()},
                            {QStringLiteral("cn2_ip"), Json::stringValue(server.value(QStringLiteral("server_addr")))},
                            {QStringLiteral("cn2_download_ip"),
                             Json::stringValue(server.value(QStringLiteral("download_server_addr")))}});
    // Time from markTryStart to this outcome: marked at 1000 and decided at 4500 gives 3500.
    body.insert(QStringLiteral("try_time"),
                QJsonObject{{QStringLiteral("try_time_millisecond"), nowMs - m_accTryStartTime}});
    body.insert(QStringLiteral("speed_mode"), speedMode(QStringLiteral("kvproxy")));
    post(QStringLiteral("/api/client/submit_try_acct"), body, Retries);
}

// Closes the attempt last reported: group id and start come from the settings, not from members,
// so they survive a restart of the app. Unlike the try report it isn't guarded by m_tryStart, so
// each call sends one report.
void DataUploadManager::reportGameAccQuality(bool normalClose, qint64 errorCode, const QString& errorMessage,
                                             const KVGameInfo& game, const std::optional<GameZoneInfo>& zone,
                                             const std::optional<KVNodeInfoModel>& node)
{
    const qint64 nowMs = now();
    QJsonObject body = common(QStringLiteral("Apple cpu"));
    body.insert(QStringLiteral("game"), game.game_id);
    body.insert(QStringLiteral("networking_way"), m_networkingWay());
    addZoneFields(body, zone, game);
    body.insert(QStringLiteral("error_detail"), errorDetail(errorCode, errorMessage));
    // The close code follows normalClose alone, not errorCode; any other close is sent as code 2
    // with the error message as its name.
    body.insert(QStringLiteral("close_way"),
                normalClose
                    ? QJsonObject{{QStringLiteral("code"), 1}, {QStringLiteral("name"), QStringLiteral("NORMAL")}}
                    : QJsonObject{{QStringLiteral("code"), 2}, {QStringLiteral("name"), errorMessage}});
    body.insert(QStringLiteral("client_to_frontnode"),
                QJsonObject{{QStringLiteral("ip"), node ? node->public_ip : QString()}});
    body.insert(QStringLiteral("acct_time"), QJsonObject{{QStringLiteral("acct_time_millisecond"),
                                                          nowMs - m_defaults.value(QualityStartKey, 0).toLongLong()}});
    body.insert(QStringLiteral("group_id"), m_defaults.value(GroupIdKey).toString());
    body.insert(QStringLiteral("speed_mode"), speedMode(QStringLiteral("kvproxy")));
    post(QStringLiteral("/api/client/acct_quality"), body, Retries);
}

void DataUploadManager::reportAppAccTry(bool success, const std::optional<AccNodeDetailModel>& node, qint64 errorCode,
                                        const QString& errorMessage, qint64 gameNumber)
{
    if (!m_tryStart) {
        return;
    }
    // Shared with the game report: whichever outcome comes first uses up the mark, and it is
    // cleared before common can let other events in.
    m_tryStart = false;
    const qint64 nowMs = now();
    QJsonObject body = common(QStringLiteral("Apple cpu"));
    body.insert(QStringLiteral("group_id"), startAttempt(nowMs));
    body.insert(QStringLiteral("game"), gameNumber);
    body.insert(QStringLiteral("networking_way"), m_networkingWay());
    body.insert(QStringLiteral("game_zone"), node ? node->areaListModel.areaNameCn : QString());
    body.insert(QStringLiteral("error_detail"), errorDetail(errorCode, errorMessage));
    body.insert(QStringLiteral("is_success"), success ? 1 : 0);
    // A bare text here, while the game reports and the application quality report send an object
    // with an "ip" key.
    body.insert(QStringLiteral("client_to_frontnode"), node ? node->sip : QString());
    body.insert(QStringLiteral("try_time"),
                QJsonObject{{QStringLiteral("start_time"), m_accTryStartTime},
                            {QStringLiteral("end_time"), nowMs},
                            {QStringLiteral("try_time_millisecond"), nowMs - m_accTryStartTime}});
    body.insert(QStringLiteral("speed_way"), speedWay());
    body.insert(QStringLiteral("speed_mode"), speedMode(QStringLiteral("kv-proxy")));
    post(QStringLiteral("/api/client/submit_try_acct"), body, Retries);
}

void DataUploadManager::reportAppAccQuality(qint64 errorCode, const QString& errorMessage,
                                            const std::optional<AccNodeDetailModel>& given)
{
    // When the caller gives no node, the one kept in the settings stands in; without such an
    // entry, fromJson receives an empty object.
    const AccNodeDetailModel node =
        given ? *given
              : AccNodeDetailModel::fromJson(QJsonObject::fromVariantMap(m_defaults.value(RecentAppNodeKey).toMap()));
    const qint64 nowMs = now();
    const qint64 start = m_defaults.value(QualityStartKey, 0).toLongLong();
    QJsonObject body = common(QStringLiteral("A cpu"));
    body.insert(QStringLiteral("game"), 655);
    body.insert(QStringLiteral("networking_way"), m_networkingWay());
    // A node the user picked is reported by its area's name, any other by the node's own area
    // name.
    body.insert(QStringLiteral("game_zone"), node.isUserSelectedNode ? node.areaListModel.areaNameCn : node.nodeAreaCn);
    body.insert(QStringLiteral("game_zone_rec"), node.areaListModel.isRecommend ? 1 : 0);
    body.insert(QStringLiteral("error_detail"), errorDetail(errorCode, errorMessage));
    // Here errorCode decides the close way: 0 is a normal close, and anything else is sent as code
    // -1, where the game report uses 2.
    body.insert(QStringLiteral("close_way"),
                errorCode == 0
                    ? QJsonObject{{QStringLiteral("code"), 1}, {QStringLiteral("name"), QStringLiteral("NORMAL")}}
                    : QJsonObject{{QStringLiteral("code"), -1}, {QStringLiteral("name"), errorMessage}});
    body.insert(QStringLiteral("client_to_frontnode"), QJsonObject{{QStringLiteral("ip"), node.sip}});
    body.insert(QStringLiteral("acct_time"), QJsonObject{{QStringLiteral("start_time"), start},
                                                         {QStringLiteral("end_time"), nowMs},
                                                         {QStringLiteral("acct_time_millisecond"), nowMs - start}});
    body.insert(QStringLiteral("acct_app"),
                QJsonObject{{QStringLiteral("code"), 2}, {QStringLiteral("name"), QStringLiteral("content")}});
    body.insert(QStringLiteral("speed_way"), speedWay());
    body.insert(QStringLiteral("group_id"), m_defaults.value(GroupIdKey).toString());
    body.insert(QStringLiteral("speed_mode"), speedMode(QStringLiteral("kv-proxy")));
    post(QStringLiteral("/api/client/acct_quality"), body, Retries);
}

void DataUploadManager::reportActionEvent(const QString& clickName, const QJsonObject& extra)
{
    QJsonObject body = common(QStringLiteral("Apple cpu"));
    body.insert(QStringLiteral("click_time"), now());
    body.insert(QStringLiteral("click_name"), clickName);
    // Inserted last, so an extra key that equals a common one replaces it: an extra "click_name"
    // wins over the argument.
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        body.insert(it.key(), it.value());
    }
    post(QStringLiteral("/api/client/submit_action_event"), body, Retries);
}

void DataUploadManager::post(const QString& path, const QJsonObject& body, int retriesLeft)
{
    // Counted once per report and before sending, so that an answer arriving inside the call finds
    // it counted. Retries go straight to send and must not pass here again, or the count would
    // never return to zero.
    ++m_inFlight;
    send(path, body, retriesLeft);
}

// With retriesLeft starting at 2, a report that keeps failing is sent with 2, 1 and 0 left, three
// times in all. The body is sent again unchanged, so its times stay those of the event.
void DataUploadManager::send(const QString& path, const QJsonObject& body, int retriesLeft)
{
    m_network.requestJSON(HttpMethod::Post, m_network.config().reportUrl(path), body.toVariantMap(), {},
                          [this, path, body, retriesLeft](const ApiResponse& answer) {
                              if (answer.success || retriesLeft <= 0) {
                                  settleOne();
                                  return;
                              }
                              // The report stays counted during the wait, so whenSettled holds on
                              // through the retries. With this object as the timer's context, its
                              // destruction cancels the retry.
                              QTimer::singleShot(
                                  1000, this, [this, path, body, retriesLeft]() { send(path, body, retriesLeft - 1); });
                          });
}

void DataUploadManager::settleOne()
{
    if (--m_inFlight > 0) {
        return;
    }
    // Keeps the count from going below zero, since whenSettled compares it with exactly 0.
    m_inFlight = 0;
    // The list is emptied before the callbacks are scheduled, so each runs once and one registered
    // later waits for its own round.
    for (auto& done : std::exchange(m_settledWaiters, {})) {
        QTimer::singleShot(0, this, std::move(done));
    }
}

void DataUploadManager::whenSettled(std::function<void()> done)
{
    // Even with nothing in flight, the callback goes through the event loop and so never runs
    // inside this call. A report posted before that turn doesn't hold it back.
    if (m_inFlight == 0) {
        QTimer::singleShot(0, this, std::move(done));
        return;
    }
    m_settledWaiters.push_back(std::move(done));
}
