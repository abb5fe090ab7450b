// See AccStartPipeline.h.
#include "AccStartPipeline.h"

#include "AccConfigDocuments.h"
#include "AcceleratorProcessManager.h"
#include "Account/CVUserManager.h"
#include "Network/CommonTool.h"
#include "Network/JsonValue.h"
#include "Network/NetworkManager.h"
#include "PrivilegedHelperManager.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QTimer>

// Carries an acceleration start from the delayed helper check through the real-name gate, the
// split-flow rules and the proxy password to the start call. Each step calls the next or goes
// through fail, and most wait for an answer in between. The steps fill two shared documents,
// m_accConfig and m_diverConfig, which assembleConfigAndStart hands over at the end. m_attempt
// ties the waiting callbacks to their start: scheduleHelperCheck and fail raise it, and
// whileCurrent then silences whatever was bound before.
AccStartPipeline::AccStartPipeline(AccStartServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services))
{
}

QString AccStartPipeline::apiUrl(const QString& path) const
{
    return m_services.config.apiUrl(path);
}

// The signal goes out even when the status is unchanged, so slots must bear repeats.
void AccStartPipeline::setUiStatus(EAcceleratorUIStatus status)
{
    m_uiStatus = status;
    emit uiStatusChanged(status);
}

QString AccStartPipeline::errorLine(const QString& text) const
{
    return text.isEmpty() ? tr("加速失败") : tr("加速失败，") + text;
}

void AccStartPipeline::showAccError(const QString& text)
{
    m_accError = errorLine(text);
    emit accErrorChanged(m_accError);
}

// The message "x" with code 12 becomes "x错误码：12" before errorLine adds its own part. With neither
// given the text is empty, and the base errorLine shows just "加速失败".
void AccStartPipeline::showHelperFailure(std::optional<qint64> code, const std::optional<QString>& message)
{
    QString shown = message.value_or(QString());
    if (code) {
        shown += tr("错误码：") + QString::number(*code);
    }
    showAccError(shown);
}

void AccStartPipeline::hideAccError()
{
    // The signal is sent only if a line was showing, so hiding twice is quiet the second time.
    if (!m_accError.isEmpty()) {
        m_accError.clear();
        emit accErrorChanged(m_accError);
    }
}

// Callbacks bound before this call can't carry the start on afterwards; going on takes a new
// scheduleHelperCheck.
void AccStartPipeline::fail(const QString& message)
{
    ++m_attempt; // whatever of this start is still under way ends with it
    setUiStatus(EAcceleratorUIStatus::off);
    showAccError(message);
    reportFailure(message);
}

void AccStartPipeline::scheduleHelperCheck()
{
    // The count has to rise before whileCurrent copies it. The delayed step then belongs to the
    // new start, and a second call during the pause silences the first one's timer.
    ++m_attempt;
    QTimer::singleShot(m_startDelayMs, this, whileCurrent([this] { checkHelperThenStart(); }));
}

void AccStartPipeline::checkHelperThenStart()
{
    // Both blocks are set before checkInstall, so a connection reported during that call already
    // finds them. The helper's block tells the manager, which then runs the success block and so
    // checkRealName.
    m_services.accelerator.setConnectSuccessBlock(whileCurrent([this] { checkRealName(); }));
    AcceleratorProcessManager& accelerator = m_services.accelerator;
    QPointer<AcceleratorProcessManager> manager(&accelerator);
    m_services.helper.connectionSuccessBlock = [manager] {
        if (manager) {
            manager->onHelperConnected();
        }
    };
    m_services.helper.checkInstall();
}

void AccStartPipeline::checkRealName()
{
    m_services.users.requestRealNameInfo(whileCurrent([this](bool verificationNeeded) {
        if (!verificationNeeded) {
            afterRealName();
            return;
        }
        // The start is ended before the alert is asked for, so the screen already shows off and
        // the error line when the alert opens.
        fail(tr("请先实名认证后再使用加速功能"));
        emit realNameAlertRequested();
    }));
}

void AccStartPipeline::requestSplitFlow(qint64 gameId, const QString& splitFlowFlag)
{
    // Missing real-name information counts as not certified and sends "is_open" as 0.
    const auto& realName = m_services.users.state().realNameInfo;
    const QVariantMap parameters{{QStringLiteral("client_type"), 60},
                                 {QStringLiteral("game_id"), gameId},
                                 {QStringLiteral("split_flow_flag"), splitFlowFlag},
                                 {QStringLiteral("is_open"), realName && realName->certificated ? 1 : 0}};
    m_services.network.request(HttpMethod::Get, apiUrl(QStringLiteral("/api/common_bll/acct/v1/mac_split_flow")),
                               parameters, {},
                               whileCurrent([this](const ApiResponse& answer) { handleSplitFlow(answer); }));
}

void AccStartPipeline::handleSplitFlow(const ApiResponse& answer)
{
    const QJsonObject body = answer.result.toObject();
    // The presence of "status" is tested on its own because a missing key reads as 0, which would
    // pass for success.
    if (!answer.success || !body.contains(QStringLiteral("status")) ||
        Json::intValue(body.value(QStringLiteral("status"))) != 0) {
        // The engine starts no divert without a "divert" section: the start would look successful
        // while the split-flow rules never run. The start ends here instead.
        fail(tr("获取分流规则失败"));
        return;
    }
    // The text and the key are copied into locals so that the pool thread works on its own values
    // and doesn't touch the pipeline.
    const QString splitFlow = Json::stringValue(body.value(QStringLiteral("split_flow")));
    const QString key = m_services.config.splitFlowKey;
    // Made here, on the interface thread, which alone reads the attempt count.
    auto parsed = whileCurrent([this](const QJsonObject& divert) {
        m_diverConfig.insert(QStringLiteral("divert"), divert);
        setDefaultCn2Config();
    });
    // Decrypting and parsing a large rule text runs beside the interface thread.
    QThreadPool::globalInstance()->start([parsed, splitFlow, key] {
        const QJsonObject divert = AccConfigDocuments::divertFromSplitFlow(splitFlow, key);
        // The result is queued to the application object, which puts it back on the interface
        // thread, where the attempt and the pipeline's life are checked. The pipeline itself is
        // not used as the target, since it may be gone by then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [parsed, divert] { parsed(divert); }, Qt::QueuedConnection);
    });
}

void AccStartPipeline::setDefaultCn2Config()
{
    m_diverConfig.insert(QStringLiteral("cn2"), AccConfigDocuments::cn2Section(m_services.config.cn2Password));
    ensureProxyPassword();
}

void AccStartPipeline::ensureProxyPassword()
{
    if (m_services.users.state().userPwd) {
        assembleConfigAndStart();
        return;
    }
    // Noted before the request, so an answer that comes during the call already matches. If start
    // 4 asks and the start then fails, m_attempt is 5 and the answer for 4 is ignored.
    m_passwordAttempt = m_attempt;
    m_services.users.fetchProxyPassword(*this);
}

void AccStartPipeline::proxyPasswordUnavailable(const QString& message)
{
    if (m_attempt == m_passwordAttempt) {
        fail(message);
    }
}

// The password argument is not used: clientSection reads the password from the user state, so it
// has to be stored there before this call.
void AccStartPipeline::continueWithProxyPassword(bool success, const QString&)
{
    if (m_attempt != m_passwordAttempt) {
        return; // the answer of an earlier start
    }
    if (!success) {
        fail(tr("获取用户密码失败"));
        return;
    }
    assembleConfigAndStart();
}

QJsonObject AccStartPipeline::clientSection(qint64 serverId, const QString& selectZoneFlag)
{
    const auto& state = m_services.users.state();
    AccConfigDocuments::ClientValues values;
    values.serverId = serverId;
    values.selectZoneFlag = selectZoneFlag;
    values.appVersion = m_services.tool.appVersion();
    values.deviceCode = m_services.tool.deviceCode();
    values.username = state.userInfo ? state.userInfo->member_name : QString();
    values.password = state.userPwd;
    // Drawn anew on each call, so the event id doesn't carry over from one start to the next.
    values.random = QRandomGenerator::global()->generate();
    return AccConfigDocuments::clientSection(values);
}

void AccStartPipeline::assembleConfigAndStart()
{
    assembleValues();
    // m_accConfig lives on between starts. Without this removal, a start whose text holds no valid
    // list would send the list of the one before.
    m_accConfig.remove(QStringLiteral("SNI"));
    const QString sniText = m_services.tlsSniText ? m_services.tlsSniText() : QString();
    if (const std::optional<QJsonArray> sni = AccConfigDocuments::sniList(sniText)) {
        m_accConfig.insert(QStringLiteral("SNI"), *sni);
    }
    // startAcc gives no result, so afterStart means only that the call was made; whether the
    // engine runs is learned from the status messages.
    m_services.accelerator.startAcc(m_accConfig, m_diverConfig);
    afterStart();
}
