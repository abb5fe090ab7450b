// See AppAccController.h.
#include "AppAccController.h"

#include "AccConfigDocuments.h"
#include "AcceleratorProcessManager.h"
#include "Account/CVUserManager.h"
#include "Network/ConsoleLine.h"
#include "Network/DataUploadManager.h"
#include "Network/JsonValue.h"
#include "Network/NetworkManager.h"

#include <QPointer>
#include <QTimer>

namespace {
// Holds the whole node as a map, written only for a node flagged as picked by the user. Its
// address and area name go into the next node request, so that node is asked for again.
const QString kRecentNodeKey = QStringLiteral("kRecentAccAppNode");
} // namespace

AppAccController::AppAccController(AccStartServices services, QObject* parent)
    : AccStartPipeline(std::move(services), parent)
{
    connect(&m_services.accelerator, &AcceleratorProcessManager::accStatusChanged, this,
            [this](EAcceleratorStatus status, const QString&, std::optional<qint64> code,
                   std::optional<QString> message) { handleAccStatusChange(status, code, std::move(message)); });
    // The accelerator is shared with game starts, so its signals arrive here for them too. The
    // session id decides whether a cancelled authorization ends this screen's start or belongs to
    // a game.
    connect(&m_services.accelerator, &AcceleratorProcessManager::accAuthorizationCancelled, this, [this] {
        if (m_services.accelerator.accingGameId() == kAppAccGameId) {
            fail(tr("获取管理员授权失败，用户主动取消授权！"));
        }
    });
    connect(&m_services.accelerator, &AcceleratorProcessManager::accHelperUnavailable, this,
            [this](const QString& message) {
                // The id alone is not enough here: the message only counts as a failure while this
                // screen is still gathering its start data, not once it has moved on to another
                // state.
                if (m_services.accelerator.accingGameId() == kAppAccGameId &&
                    m_uiStatus == EAcceleratorUIStatus::getAccInfo) {
                    fail(message);
                }
            });
}

qint64 AppAccController::udpingPort(const AccNodeDetailModel& node)
{
    return node.udpingPort;
}

qint64 AppAccController::areaZoneId(const AccNodeDetailModel& node)
{
    return node.areaListModel.zone_id;
}

QString AppAccController::areaNameEn(const AccNodeDetailModel& node)
{
    return node.areaListModel.areaNameEn;
}

void AppAccController::checkLoginStatus()
{
    const auto& user = m_services.users.state().userInfo;
    // The user record is optional and is dereferenced only behind this check.
    if (m_services.users.isSignedIn()) {
        m_services.users.requestLoginStatus(user->login_credential, {});
    }
}

// Runs the refusals in order: not signed in, a game still starting, something already running.
// Only a click that passes them all becomes a counted attempt, claims the session id and enters
// getAccInfo. A restart after a stop comes through here again, so it meets the same checks.
void AppAccController::startAccClicked()
{
    checkLoginStatus();
    hideAccError();
    if (!m_services.users.isSignedIn()) {
        emit loginRequested();
        return;
    }
    AcceleratorProcessManager& accelerator = m_services.accelerator;
    const bool gameStarting = m_gamePanel && (m_gamePanel->uiStatus() == EAcceleratorUIStatus::getAccInfo ||
                                              m_gamePanel->uiStatus() == EAcceleratorUIStatus::connecting);
    // Both sides must agree before the click is refused: the game panel is mid-start and the
    // accelerator's current id is a real game. With id 0 or 655 the start goes on.
    if (gameStarting && accelerator.accingGameId() > 0 && accelerator.accingGameId() != kAppAccGameId) {
        emit toastRequested(tr("已有其他应用正在加速启动过程中，暂不能加速所选应用"));
        return;
    }
    if (accelerator.isAccelerating()) {
        // Stopping a game needs the user's consent, so this only asks, and stopOtherAndRestart()
        // continues after a yes. The application's own session is stopped and restarted without
        // asking.
        if (accelerator.accingGameId() != kAppAccGameId) {
            emit switchConfirmRequested(tr("当前已有正在加速的应用，加速其他应用可能导致当前应用断线，是否尝试加速？"));
            return;
        }
        accelerator.stopAcc();
        checkLoginStatus();
        restartLater();
        return;
    }
    m_services.reports.markTryStart();
    // The later steps insert their sections into these documents one by one, so both begin empty;
    // otherwise a section of the previous start could be carried into this one.
    m_accConfig = {};
    m_diverConfig = {};
    // Set before the display state changes, because the status and failure handlers compare this
    // id with 655 to tell whether an event belongs to this screen.
    accelerator.setAccingGameId(kAppAccGameId);
    setUiStatus(EAcceleratorUIStatus::getAccInfo);
    scheduleHelperCheck();
}

void AppAccController::stopOtherAndRestart()
{
    m_services.accelerator.stopAcc();
    restartLater();
}

void AppAccController::restartLater()
{
    QPointer<AppAccController> self(this);
    // Passing this as the context object makes Qt drop the timer if the controller is destroyed
    // within the half second.
    QTimer::singleShot(500, this, [self] {
        if (self) {
            self->startAccClicked();
        }
    });
}

void AppAccController::afterRealName()
{
    requestNodeList();
}

void AppAccController::requestNodeList()
{
    // A node already held, whether picked in the panel or kept from an earlier choice, skips the
    // node service. It stays until setAccNode() replaces it or a node request fails.
    if (m_accNode) {
        m_selectedZoneId = areaZoneId(*m_accNode);
        requestAccDetail();
        return;
    }
    QString nodeIp;
    QString area;
    // Without a stored node both the address and the area are sent empty, and handleNodeList()
    // reads the empty address as an automatic choice.
    const QVariant recent = m_services.defaults.value(kRecentNodeKey);
    if (recent.isValid()) {
        const AccNodeDetailModel node = AccNodeDetailModel::fromJson(QJsonObject::fromVariantMap(recent.toMap()));
        nodeIp = node.sip;
        area = areaNameEn(node);
    }
    const QVariantMap parameters{{QStringLiteral("game_id"), kAppAccGameId},
                                 {QStringLiteral("acct_area"), area},
                                 {QStringLiteral("node_ip"), nodeIp},
                                 {QStringLiteral("acct_mode"), QStringLiteral("kvproxy")},
                                 {QStringLiteral("client_type"), 60}};
    m_services.network.request(
        HttpMethod::Get, m_services.config.nodeHost + QStringLiteral("/api/client/get_support_node"), parameters, {},
        whileCurrent([this, nodeIp](const ApiResponse& answer) { handleNodeList(answer, nodeIp); }));
}

void AppAccController::handleNodeList(const ApiResponse& answer, const QString& sentNodeIp)
{
    if (!answer.success) {
        m_accNode.reset();
        m_selectedZoneId = 0;
        fail(tr("获取线路失败"));
        return;
    }
    const QJsonObject body = answer.result.toObject();
    const QJsonObject data = Json::dictionaryValue(body.value(QStringLiteral("data")));
    QList<AccNodeDetailModel> nodes;
    for (const QJsonValue& entry : Json::arrayValue(data.value(QStringLiteral("nodes")))) {
        nodes.append(AccNodeDetailModel::fromJson(entry));
    }
    std::optional<AccNodeDetailModel> chosen;
    if (!nodes.isEmpty()) {
        // When an address was sent, the first entry is taken and the blacklist is not consulted.
        // Otherwise the first entry not blacklisted wins: with nodes A, B and A blacklisted, B is
        // chosen.
        if (!sentNodeIp.isEmpty()) {
            chosen = nodes.first();
        } else {
            Console::printLine(QStringLiteral("加速节点黑名单：") + m_blackNodeArr.join(QStringLiteral(", ")));
            for (const AccNodeDetailModel& node : nodes) {
                if (!m_blackNodeArr.contains(node.sip)) {
                    chosen = node;
                    break;
                }
            }
            // Every offered node is blacklisted, so the list is emptied and the first is tried
            // again. Without this, a few failures could leave no node to start on.
            if (!chosen) {
                m_blackNodeArr.clear();
                chosen = nodes.first();
            }
        }
        const QJsonObject areaInfo = Json::dictionaryValue(body.value(QStringLiteral("node_area_info")));
        AccAreaInfo& area = chosen->areaListModel;
        area.isRecommend = Json::boolValue(data.value(QStringLiteral("is_recommend_area")));
        area.areaNameCn = Json::stringValue(areaInfo.value(QStringLiteral("area_name_cn")));
        area.areaNameEn = Json::stringValue(areaInfo.value(QStringLiteral("area_name_en")));
        // A node that is the one the user last picked keeps the names the node service gives its
        // area now.
        if (!sentNodeIp.isEmpty() && chosen->sip == sentNodeIp) {
            chosen->isUserSelectedNode = true;
        }
    }
    // The remembered node is no longer what the service offers, so it is forgotten and the next
    // request goes out with an empty address. The present start still uses the chosen node, if
    // there is one.
    if (!sentNodeIp.isEmpty() && (!chosen || chosen->sip != sentNodeIp)) {
        m_services.defaults.remove(kRecentNodeKey);
        m_services.defaults.sync();
    }
    if (!chosen) {
        m_accNode.reset();
        m_selectedZoneId = 0;
        fail(tr("获取线路失败"));
        return;
    }
    m_accNode = chosen;
    m_selectedZoneId = kAppAccGameId;
    requestAccDetail();
}

void AppAccController::requestAccDetail()
{
    m_services.network.request(HttpMethod::Get,
                               apiUrl(QStringLiteral("/api/common_bll/v1/%1/mac_acct_detail").arg(kAppAccGameId)),
                               {{QStringLiteral("zone_id"), m_selectedZoneId}}, {},
                               whileCurrent([this](const ApiResponse& answer) { handleAccDetail(answer); }));
}

void AppAccController::handleAccDetail(const ApiResponse& answer)
{
    if (!answer.success) {
        fail(tr("获取加速详情失败"));
        return;
    }
    const QJsonObject body = answer.result.toObject();
    const QString flag = Json::stringValue(body.value(QStringLiteral("split_flow_flag")));
    const QJsonObject customConfig = Json::dictionaryValue(body.value(QStringLiteral("custom_config")));
    // The same flag shapes the custom profile here and, through applySplitFlowFlag(), the
    // split-flow request and the client section.
    m_accConfig.insert(QStringLiteral("customProfile"),
                       AccConfigDocuments::customProfile(
                           Json::dictionaryValue(customConfig.value(QStringLiteral("kvproxy_game_config"))), flag));
    applySplitFlowFlag(flag);
}

void AppAccController::applySplitFlowFlag(const QString& flag)
{
    m_split_flow_flag = flag;
    setServerConfig();
}

void AppAccController::setServerConfig()
{
    // The node can be replaced or cleared through setAccNode() while the detail request is
    // pending, so it is checked again here.
    if (!m_accNode) {
        fail(tr("没有加速节点"));
        return;
    }
    m_accConfig.insert(QStringLiteral("server"),
                       AccConfigDocuments::serverSection(m_accNode->sip, udpingPort(*m_accNode)));
    requestSplitFlow(kAppAccGameId, m_split_flow_flag);
}

void AppAccController::assembleValues()
{
    m_accConfig.insert(QStringLiteral("gameinfo"), AccConfigDocuments::gameInfoSection(kAppAccGameId));
    m_accConfig.insert(QStringLiteral("client"), clientSection(m_selectedZoneId, m_split_flow_flag));
}

void AppAccController::afterStart()
{
    m_currentAppAccNode = m_accNode;
}

void AppAccController::reportFailure(const QString& message)
{
    m_services.reports.reportAppAccTry(false, m_accNode, -1, message, kAppAccGameId);
}

void AppAccController::rememberSuccessfulNode()
{
    if (!m_accNode) {
        return;
    }
    // The quality report of the session reads this node; a node the person picked is offered again.
    const QVariantMap node = m_accNode->toJSON().toVariantMap();
    m_services.defaults.setValue(QStringLiteral("kRecentAccSuccessNodeInfo"), node);
    // An automatic choice is not stored under this key, so later starts leave the service free to
    // choose.
    if (m_accNode->isUserSelectedNode) {
        m_services.defaults.setValue(kRecentNodeKey, node);
    }
    m_services.defaults.sync();
}

void AppAccController::handleAccStatusChange(EAcceleratorStatus status, std::optional<qint64> code,
                                             std::optional<QString> message)
{
    const AcceleratorProcessManager& accelerator = m_services.accelerator;
    if (accelerator.accingGameId() != kAppAccGameId) {
        // Another session owns the accelerator, so this screen shows off. The exception is
        // getAccInfo, which is left alone so that a start in progress is not wiped.
        if (m_uiStatus != EAcceleratorUIStatus::getAccInfo) {
            setUiStatus(EAcceleratorUIStatus::off);
        }
        return;
    }
    hideAccError(); // a later status ends what the last failure showed
    // An off status is a failure only if a start was under way and nobody asked for a stop. The
    // accelerator clears both flags some time after the off status, so they still describe the
    // session here.
    if (accelerator.isStartContecting() && !accelerator.isStopAcc() && status == EAcceleratorStatus::off) {
        showHelperFailure(code, message && !message->isEmpty() ? *message : tr("加速已断开，请稍后重试。"));
        m_services.reports.reportAppAccTry(false, m_accNode, code.value_or(-1), message.value_or(tr("加速失败")),
                                           kAppAccGameId);
        // An automatically chosen node is skipped at the next automatic choice; a node the person
        // picked is not (the screen asks about it instead).
        if (!m_accNode || !m_accNode->isUserSelectedNode) {
            m_blackNodeArr.append(m_accNode ? m_accNode->sip : QString());
        }
    } else if (status == EAcceleratorStatus::on) {
        m_services.reports.reportAppAccTry(true, m_accNode, 0, QString(), kAppAccGameId);
        rememberSuccessfulNode();
    }
    if (status == EAcceleratorStatus::off) {
        // Nothing runs on the node any more: the node panel marks none.
        m_currentAppAccNode.reset();
    }
    // The end of an earlier acceleration leaves a start that still fetches its details alone.
    const bool settles = status == EAcceleratorStatus::off || status == EAcceleratorStatus::disconnecting;
    // Example: the user restarts, the new start enters getAccInfo, and then the old session's off
    // arrives. Applying it would show the screen as off while the new start is still running, so
    // it is skipped; connecting or on would still be applied.
    if (!(settles && m_uiStatus == EAcceleratorUIStatus::getAccInfo)) {
        setUiStatus(uiStatusFor(status));
    }
}
