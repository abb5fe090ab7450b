// See GameAccController.h.
#include "GameAccController.h"

#include "AccConfigDocuments.h"
#include "AcceleratorProcessManager.h"
#include "KVUdpPingInfoModel.h"
#include "Network/DataUploadManager.h"
#include "Network/JsonValue.h"
#include "Network/NetworkManager.h"
#include "Storage/KVDBManager.h"
#include "Storage/KVMacLogManager.h"
#include "WJUdpPing.h"

namespace {
// Runs the start of a game's acceleration and the panel's side of what follows. beginAcc() resets
// the two config objects and hands over to the inherited pipeline, which comes back through
// afterRealName(). From there the answers chain: detail, server section, validation, then the
// split-flow request, with m_accConfig gaining a section at a time and fail() ending a refused
// step. The second half is driven by the accelerator manager's signals, which may concern another
// title, so their handlers ask isPanelGame() first. A status of on reports the success, saves zone
// and node and starts the latency probe; other statuses of the panel's game stop the probe.
const QString kGameKey = QStringLiteral("kAccGameInfoDetail");
const QString kZoneKey = QStringLiteral("kAccGameRecentAccZoneInfo");
const QString kNodeKey = QStringLiteral("kAccGameRecentAccNodeInfo");
// The server port of every game node.
constexpr qint64 kGameServerPort = 9999;

// Writes through QSettings, which may hold the value in memory for a while; the caller does the
// sync() once its last key is set.
void storeObject(QSettings& defaults, const QString& key, const QJsonObject& object)
{
    defaults.setValue(key, object.toVariantMap());
}
} // namespace

GameAccController::GameAccController(AccStartServices services, QObject* parent)
    : AccStartPipeline(std::move(services), parent)
{
    AcceleratorProcessManager& accelerator = m_services.accelerator;
    // This callback captures a bare `this` and is no signal connection, so Qt does not drop it
    // with the object; the destructor has to replace it. The connections below use `this` as
    // context and end by themselves.
    accelerator.setGamePanelShowsOn([this] { return m_uiStatus == EAcceleratorUIStatus::on; });
    connect(&accelerator, &AcceleratorProcessManager::accStatusChanged, this,
            [this](EAcceleratorStatus status, const QString&, std::optional<qint64> code,
                   std::optional<QString> message) { onAccStatusChanged(status, code, std::move(message)); });
    connect(&accelerator, &AcceleratorProcessManager::accDurationTick, this, [this](const QString& text, double) {
        if (isPanelGame()) {
            emit accTimeChanged(text);
        }
    });
    connect(&accelerator, &AcceleratorProcessManager::accAuthorizationCancelled, this, [this] {
        if (isPanelGame()) {
            showAuthorizationCancelled();
        }
    });
    connect(&accelerator, &AcceleratorProcessManager::accHelperUnavailable, this, [this](const QString& message) {
        // The message counts only while a start is still in getAccInfo; in any other display state
        // it is ignored, so it cannot turn a running acceleration into a failed one.
        if (isPanelGame() && m_uiStatus == EAcceleratorUIStatus::getAccInfo) {
            fail(message);
        }
    });
}

GameAccController::~GameAccController()
{
    // Must come before the object goes: the manager would otherwise keep a function that reads
    // m_uiStatus of a destroyed controller.
    m_services.accelerator.setGamePanelShowsOn({});
    stopNodeProbe();
}

// Only replaces the three values; display state, probe and a start under way are untouched. Later
// steps of such a start read the new values, which is why they test zone and node again.
void GameAccController::setGame(const KVGameInfo& game, const std::optional<GameZoneInfo>& zone,
                                const std::optional<KVNodeInfoModel>& node)
{
    m_gameInfo = game;
    m_zone = zone;
    m_node = node;
}

// Compares with the id that beginAcc() hands to the manager, so it is true for the panel's game
// from the beginning of its start, not only once it is on.
bool GameAccController::isPanelGame() const
{
    return m_gameInfo.game_id == m_services.accelerator.accingGameId();
}

void GameAccController::beginAcc()
{
    if (!m_zone || !m_node) {
        return;
    }
    hideAccError();
    // The game is stored at the start, whatever its outcome; the zone and node are stored in
    // onAccSuccess() only.
    m_services.defaults.setValue(kGameKey, m_gameInfo.toJSON().toVariantMap());
    m_services.defaults.sync();
    m_services.reports.markTryStart();
    // Both objects are filled by insertion during a start, so sections of an earlier one would
    // remain in them without this reset.
    m_accConfig = {};
    m_diverConfig = {};
    // Has to precede the helper check: the handlers for a missing helper or a cancelled
    // authorization ignore their signal until isPanelGame() holds. The display state is set before
    // the check too, since the missing-helper handler also requires getAccInfo.
    m_services.accelerator.setAccingGameId(m_gameInfo.game_id);
    setUiStatus(EAcceleratorUIStatus::getAccInfo);
    scheduleHelperCheck();
}

void GameAccController::afterRealName()
{
    requestAccDetail();
}

void GameAccController::requestAccDetail()
{
    QVariantMap parameters;
    // Without a zone the parameter is left out altogether, whereas validateLastAcct() sends 0 in
    // that case.
    if (m_zone) {
        parameters.insert(QStringLiteral("zone_id"), m_zone->selectedZone().acct_id);
    }
    m_services.network.request(
        HttpMethod::Get, apiUrl(QStringLiteral("/api/common_bll/v1/%1/mac_acct_detail").arg(m_gameInfo.game_id)),
        parameters, {}, whileCurrent([this](const ApiResponse& answer) { handleAccDetail(answer); }));
}

void GameAccController::handleAccDetail(const ApiResponse& answer)
{
    if (!answer.success) {
        fail(tr("获取加速详情失败"));
        return;
    }
    // Stored before gameArea() is called below, because that method falls back to the
    // split_flow_flag of this very answer.
    m_accDetailInfo = answer.result.toObject();
    const QJsonObject customConfig = Json::dictionaryValue(m_accDetailInfo.value(QStringLiteral("custom_config")));
    const QJsonObject profile = AccConfigDocuments::withNumericConfuse(
        Json::dictionaryValue(customConfig.value(QStringLiteral("kvproxy_game_config"))));
    m_accConfig.insert(QStringLiteral("customProfile"), AccConfigDocuments::customProfile(profile, gameArea()));
    setServerConfig();
}

// For example, with zone 12 selected and an entry {12, "jp"} the result is "jp". If that entry's
// flag is empty, the search stops at it and the detail's flag is used; a second entry with id 12
// is not looked at.
QString GameAccController::gameArea() const
{
    if (m_zone) {
        const qint64 acctId = m_zone->selectedZone().acct_id;
        for (const AccDetailZone_extra_info& extra : m_gameInfo.zone_extra_info) {
            if (extra.acct_id == acctId) {
                if (!extra.split_flow_flag.isEmpty()) {
                    return extra.split_flow_flag;
                }
                break;
            }
        }
    }
    return Json::stringValue(m_accDetailInfo.value(QStringLiteral("split_flow_flag")));
}

void GameAccController::setServerConfig()
{
    // beginAcc() has already required a node, but setGame() may have cleared it while the detail
    // was being fetched.
    if (!m_node) {
        fail(tr("没有加速节点"));
        return;
    }
    m_accConfig.insert(QStringLiteral("server"), AccConfigDocuments::serverSection(m_node->public_ip, kGameServerPort));
    validateLastAcct();
}

void GameAccController::validateLastAcct()
{
    const QVariantMap parameters{{QStringLiteral("game_id"), m_gameInfo.game_id},
                                 {QStringLiteral("zone_id"), m_zone ? m_zone->selectedZone().acct_id : 0},
                                 {QStringLiteral("last_acct_ip"), m_node ? m_node->public_ip : QString()},
                                 {QStringLiteral("support_protocol"), m_node ? m_node->support_protocol : QString()},
                                 {QStringLiteral("node_source"), m_node ? m_node->node_source : QString()}};
    m_services.network.request(HttpMethod::Get, apiUrl(QStringLiteral("/api/common_bll/acct/v1/validate_last_acct")),
                               parameters, {},
                               whileCurrent([this](const ApiResponse& answer) { handleValidateLastAcct(answer); }));
}

void GameAccController::handleValidateLastAcct(const ApiResponse& answer)
{
    // A failed request gives 0, the same as a status that raises no objection, so the start goes
    // on when the check itself cannot be made.
    const qint64 code =
        answer.success ? Json::intValue(answer.result.toObject().value(QStringLiteral("status_code"))) : 0;
    if (code <= 0) {
        requestSplitFlow(m_gameInfo.game_id, gameArea());
        return;
    }
    // The ranges are tested in ascending order, each relying on the ones before: 1 is the game, 2
    // and 3 the zone, 4 to 7 the node, and 8 or more gets the general message. A code of 5, for
    // instance, fails the first two tests and asks for another node.
    if (code == 1) {
        fail(tr("游戏已下线"));
    } else if (code <= 3) {
        fail(tr("区服异常，请切换区服后重试"));
    } else if (code <= 7) {
        fail(tr("节点异常，请切换节点后重试"));
    } else {
        fail(tr("加速异常，请稍后重试或联系客服"));
    }
}

// Adds the sections that need no answer from the server. A missing zone gives server id 0 and an
// empty flag.
void GameAccController::assembleValues()
{
    m_accConfig.insert(QStringLiteral("gameinfo"), AccConfigDocuments::gameInfoSection(m_gameInfo.game_id));
    const qint64 serverId = m_zone ? m_zone->selectedZone().acct_id : 0;
    const QString flag = m_zone ? m_zone->selectedZone().zoneFlag : QString();
    m_accConfig.insert(QStringLiteral("client"), clientSection(serverId, flag));
}

// The pipeline's failures carry no code of their own, so they are reported with -1, the value
// handleAccResult() also uses when the helper gives none.
void GameAccController::reportFailure(const QString& message)
{
    reportAccResult(false, -1, message);
}

void GameAccController::reportAccResult(bool success, qint64 code, const QString& message)
{
    // The cn2 section is read from the config as it stands at this moment, so a start that ends
    // early reports what had been put there by then.
    m_services.reports.reportGameAccTry(success, code, message, m_zone, m_node, m_gameInfo,
                                        Json::dictionaryValue(m_diverConfig.value(QStringLiteral("cn2"))));
}

void GameAccController::showState(EAcceleratorUIStatus state)
{
    // Taken over directly, without syncUIStatus(), so that the state passed in is the one shown. A
    // later signal with the same status then counts as no change in handleAccResult().
    m_accStatus = isPanelGame() ? m_services.accelerator.status() : EAcceleratorStatus::off;
    setUiStatus(state);
}

void GameAccController::syncUIStatus()
{
    // Off and disconnecting leave a start that still fetches its details alone, and are shown only
    // when they change the display state.
    const EAcceleratorUIStatus next = uiStatusFor(m_accStatus);
    // Example: an off that arrives during getAccInfo returns early and the panel keeps showing the
    // start, while an off after on goes through to setUiStatus().
    const bool settles = m_accStatus == EAcceleratorStatus::off || m_accStatus == EAcceleratorStatus::disconnecting;
    if (settles && (m_uiStatus == EAcceleratorUIStatus::getAccInfo || m_uiStatus == next)) {
        return;
    }
    setUiStatus(next);
}

void GameAccController::onAccStatusChanged(EAcceleratorStatus status, std::optional<qint64> code,
                                           std::optional<QString> message)
{
    if (!isPanelGame()) {
        // A signal about another title means this panel's game is not accelerated, whatever the
        // status says; its code and message are dropped and nothing is reported.
        m_accStatus = EAcceleratorStatus::off;
        syncUIStatus();
        return;
    }
    handleAccResult(status, code, std::move(message));
}

void GameAccController::handleAccResult(EAcceleratorStatus status, std::optional<qint64> code,
                                        std::optional<QString> message)
{
    hideAccError();
    // Only the display depends on a change. The failure report and the success path below run for
    // a repeated status as well.
    if (status != m_accStatus) {
        m_accStatus = status;
        syncUIStatus();
    }
    const AcceleratorProcessManager& accelerator = m_services.accelerator;
    // An off is a failed start only while isStartContecting() holds and isStopAcc() does not. Any
    // other off, such as the end of a requested stop, skips the error line, the reports and the
    // log upload.
    if (accelerator.isStartContecting() && !accelerator.isStopAcc() && status == EAcceleratorStatus::off) {
        showHelperFailure(code, message);
        const qint64 reportedCode = code.value_or(-1);
        const QString reportedMessage = message.value_or(tr("加速失败"));
        reportAccResult(false, reportedCode, reportedMessage);
        m_services.reports.reportGameAccQuality(false, reportedCode, reportedMessage, m_gameInfo, m_zone, m_node);
        m_services.log.uploadStoredLogs(KVMacLogType::vpn);
    }
    if (status == EAcceleratorStatus::on) {
        onAccSuccess();
        return;
    }
    // Reached by every status except on, including those on the way to it, so the delay row stays
    // empty until onAccSuccess() starts a new probe.
    stopNodeProbe();
    emit delayChanged(std::nullopt, std::nullopt, std::nullopt);
}

void GameAccController::onAccSuccess()
{
    // Reported before the zone and node are tested, so the success counts even when there is
    // nothing to save or probe.
    reportAccResult(true, 0, QString());
    if (!m_zone || !m_node) {
        return;
    }
    storeObject(m_services.defaults, kZoneKey, m_zone->toJSON());
    storeObject(m_services.defaults, kNodeKey, m_node->toJSON());
    m_services.defaults.sync();
    // The saves run asynchronously and setGame() may replace the members meanwhile, so the lambdas
    // capture copies instead of `this`.
    const qint64 gameId = m_gameInfo.game_id;
    const GameZoneInfo zone = *m_zone;
    const KVNodeInfoModel node = *m_node;
    m_services.store.saveAsync([gameId, zone](QSqlDatabase& db) { return KVDBManager::cacheZone(gameId, zone, db); });
    m_services.store.saveAsync(
        [zone, node](QSqlDatabase& db) { return KVDBManager::cacheNode(zone.selectedZone().acct_id, node, db); });
    startNodeProbe();
}

// Requires both m_zone and m_node, which are dereferenced here without a test; onAccSuccess() has
// checked them. A probe already running is stopped first, so repeated successes do not leave two
// of them feeding the delay row.
void GameAccController::startNodeProbe()
{
    stopNodeProbe();
    const quint16 port = m_node->ping_ports.isEmpty() ? 0 : static_cast<quint16>(m_node->ping_ports.first());
    // Copied so that each answer is read for the zone the probe began with, even if the panel has
    // moved on to another one.
    const QString zoneFlag = m_zone->selectedZone().zoneFlag;
    // The probe's callback may outlive the controller; the guarded pointer turns null then and the
    // answer is dropped.
    QPointer<GameAccController> self(this);
    m_pingTool = WJUdpPingTool::startPing(
        m_node->public_ip, port, -1, 4.0, 4,
        [self, zoneFlag](double delay, qint64, double loss, const std::optional<QByteArray>& payload) {
            if (self) {
                emit self->delayChanged(delay, loss, gameDelayFor(zoneFlag, payload));
            }
        });
}

void GameAccController::stopNodeProbe()
{
    // The guarded pointer is null when no probe was started or the tool is already gone, so this
    // may be called at any time and more than once.
    if (m_pingTool) {
        m_pingTool->stopPing();
    }
    m_pingTool = nullptr;
}

qint64 GameAccController::gameDelayFor(const QString& zoneFlag, const std::optional<QByteArray>& payload)
{
    if (zoneFlag == QStringLiteral("default") || !payload) {
        return 0;
    }
    const std::optional<KVUdpPingInfoModel> model = KVUdpPingInfoModel::fromJson(*payload);
    // A payload that cannot be parsed also ends as 0, so 0 means that no game delay is known
    // rather than a measured one.
    return model ? model->delayOf(zoneFlag).value_or(0) : 0;
}

void GameAccController::showAuthorizationCancelled()
{
    fail(tr("获取管理员授权失败，用户主动取消授权！"));
}
