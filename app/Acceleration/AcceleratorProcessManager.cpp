// See AcceleratorProcessManager.h.
#include "AcceleratorProcessManager.h"

#include "HelperMessageWatcher.h"
#include "Network/ConsoleLine.h"
#include "Network/DataUploadManager.h"
#include "Network/JsonValue.h"
#include "Network/LogRedactor.h"
#include "PrivilegedHelperManager.h"
#include "Storage/AppDatabase.h"
#include "Storage/KVMacLogManager.h"

#include <QDateTime>
#include <cmath>
#include <memory>
#include <utility>

// Controls acceleration through the helper process and keeps the app's view of its status. The
// message channel announces only an identifier; pull fetches the message and hands it to its
// handler, and status messages, crashes, cancellations and failures all end in updateStatus, which
// sets the status and signals real changes. startAcc and the stop methods only send requests, so
// the status follows from what the helper reports. The start time kept in the settings feeds the
// once-a-second duration ticks and is removed whenever acceleration isn't on.
const QString AcceleratorProcessManager::LogMessage = QStringLiteral("kAccLogMessageNotification");
const QString AcceleratorProcessManager::StatusMessage = QStringLiteral("kAccStatusChangeMessageNotification");
const QString AcceleratorProcessManager::PingMessage = QStringLiteral("kAccPingResultNotification");
const QString AcceleratorProcessManager::GameAccStartTimeKey = QStringLiteral("kGameAccStartTime");

namespace {
const QString kGameKey = QStringLiteral("kAccGameInfoDetail");
// AccGameUtil reads the zone and the node under these same texts, written out there a second time,
// so a change has to be made in both places.
const QString kZoneKey = QStringLiteral("kAccGameRecentAccZoneInfo");
const QString kNodeKey = QStringLiteral("kAccGameRecentAccNodeInfo");
} // namespace

AcceleratorProcessManager::AcceleratorProcessManager(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services))
{
    m_accTimer.setInterval(1000);
    connect(&m_accTimer, &QTimer::timeout, this, &AcceleratorProcessManager::accDurationTimerDown);
    m_messageChannel =
        new HelperMessageWatcher(m_services.messageFolder, {LogMessage, StatusMessage, PingMessage}, this);
    listenHelperMessages();
}

// The helper is only referenced and can outlive this object. The blocks test a QPointer, which is
// cleared only later, in the QObject destructor, so they are taken away here to keep a call from
// reaching a half-destroyed manager.
AcceleratorProcessManager::~AcceleratorProcessManager()
{
    PrivilegedHelperManager& helper = m_services.helper;
    helper.carchBlock = nullptr;
    helper.cancelBlock = nullptr;
    helper.failureBlock = nullptr;
}

void AcceleratorProcessManager::listenHelperMessages()
{
    connect(m_messageChannel, &HelperMessageWatcher::messageArrived, this,
            [this](const QString& identifier) { pull(identifier); });
    QPointer<AcceleratorProcessManager> self(this);
    PrivilegedHelperManager& helper = m_services.helper;
    helper.carchBlock = [self] {
        if (self) {
            self->onHelperCrash();
        }
    };
    helper.cancelBlock = [self] {
        if (self) {
            self->onAuthorizationCancelled();
        }
    };
    helper.failureBlock = [self](const QString& message) {
        if (self) {
            self->onHelperFailure(message);
        }
    };
}

void AcceleratorProcessManager::pull(const QString& identifier)
{
    HelperChannel* helper = m_services.helper.processHelper();
    // Without a channel the notice is dropped; onHelperConnected asks for the current status again
    // once there is a connection.
    if (!helper) {
        return;
    }
    QPointer<AcceleratorProcessManager> self(this);
    helper->getMessage(
        identifier,
        [self, identifier](const QJsonObject& message) {
            if (!self) {
                return;
            }
            if (identifier == LogMessage) {
                self->handleLogMessage(message);
            } else if (identifier == StatusMessage) {
                self->handleStatusMessage(message);
            } else {
                // Whatever is neither a log nor a status message is taken as a ping, so a further
                // identifier given to the watcher needs its own branch here.
                self->handlePingMessage(message);
            }
        },
        silent());
}

void AcceleratorProcessManager::handleLogMessage(const QJsonObject& message)
{
    const QJsonValue text = message.value(QStringLiteral("message"));
    if (!message.isEmpty() && text.isString()) {
        // The helper's lines go into a log that is uploaded: no secret of the start goes with them.
        logVpn(LogRedactor::redactText(text.toString()));
    }
}

void AcceleratorProcessManager::handleStatusMessage(const QJsonObject& message)
{
    const QJsonValue statusValue = message.value(QStringLiteral("status"));
    // Only whole numbers count as a status: 3 passes, while 3.5, "3" and a missing key leave
    // everything as it is.
    if (message.isEmpty() || !statusValue.isDouble() || statusValue.toDouble() != std::trunc(statusValue.toDouble())) {
        return;
    }
    const QJsonValue codeValue = message.value(QStringLiteral("code"));
    // Code and text stay unset when missing or of another kind, so a listener can tell no code
    // from code 0.
    std::optional<qint64> code;
    if (codeValue.isDouble()) {
        code = Json::intValue(codeValue);
    }
    const QJsonValue messageValue = message.value(QStringLiteral("message"));
    std::optional<QString> text;
    if (messageValue.isString()) {
        text = messageValue.toString();
    }
    const QString eventName = Json::stringValue(message.value(QStringLiteral("eventName")));
    EAcceleratorStatus status = EAcceleratorStatus::off;
    // The helper's numbers are not those of EAcceleratorStatus: 3 means connecting here but is
    // disconnecting in the enum, so a cast would be wrong. Any number other than 1, 3 and 4 reads
    // as off.
    switch (static_cast<qint64>(statusValue.toDouble())) {
    case 1:
        status = EAcceleratorStatus::on;
        break;
    case 3:
        status = EAcceleratorStatus::connecting;
        break;
    case 4:
        status = EAcceleratorStatus::disconnecting;
        break;
    default:
        break;
    }
    updateStatus(status, eventName, code, text);
}

void AcceleratorProcessManager::updateStatus(EAcceleratorStatus status, const QString& eventName,
                                             std::optional<qint64> code, std::optional<QString> message)
{
    const EAcceleratorStatus old = m_status;
    // Set before the handlers and the signal below, so slots that ask for the status get the new
    // one.
    m_status = status;
    if (status == EAcceleratorStatus::connecting) {
        m_isStartContecting = true;
    }
    if (eventName == QStringLiteral("CONNECTED")) {
        logVpn(tr("加速状态：连接成功"));
    } else if (eventName == QStringLiteral("IDLE")) {
        logVpn(tr("加速状态：断开连接"));
    }
    Console::printLine(QStringLiteral("==================="));
    Console::printLine(QStringLiteral("status:") + statusName(status));
    Console::printLine(QStringLiteral("eventName:") + eventName);
    Console::printLine(QStringLiteral("code: ") + QString::number(code.value_or(0)));
    Console::printLine(QStringLiteral("message:") + message.value_or(QString()));
    Console::printLine(QStringLiteral("==================="));
    // A repeated status is logged and printed but goes no further: the start time and timer stay
    // untouched and no signal is sent.
    if (status == old) {
        return;
    }
    switch (status) {
    case EAcceleratorStatus::off:
        onStatusOff();
        break;
    case EAcceleratorStatus::on:
        onStatusOn();
        break;
    case EAcceleratorStatus::connecting:
    case EAcceleratorStatus::disconnecting:
        // The timer may still run here, but without a start time its ticks emit nothing.
        m_services.defaults.remove(GameAccStartTimeKey);
        break;
    }
    emit accStatusChanged(status, eventName, code, message);
    // The status is tested again when the delay ends. If a new start has moved it to connecting by
    // then, the flags stay as they are.
    QTimer::singleShot(m_settleDelayMs, this, [this] {
        if (m_status == EAcceleratorStatus::off) {
            m_isStartContecting = false;
            m_isStopAcc = false;
        }
    });
}

void AcceleratorProcessManager::handlePingMessage(const QJsonObject& message)
{
    // A message without "data" is ignored, while "data" of the wrong kind still gives a signal,
    // with empty texts and zeros.
    if (message.isEmpty() || !message.contains(QStringLiteral("data"))) {
        return;
    }
    emit accDelayData(AccDelayData::fromJson(Json::dictionaryValue(message.value(QStringLiteral("data")))));
}

void AcceleratorProcessManager::onStatusOn()
{
    // saveAccStartTime keeps a time that is already there, so the old one has to go first or the
    // new session would count on from it.
    m_services.defaults.remove(GameAccStartTimeKey);
    saveAccStartTime();
    startAccTimer();
}

void AcceleratorProcessManager::onStatusOff()
{
    stopAccTimer();
}

// The offset is added to seconds, so serverTimeOffset has to return seconds as well; without the
// function it is 0.
double AcceleratorProcessManager::now() const
{
    const double offset = m_services.serverTimeOffset ? m_services.serverTimeOffset() : 0.0;
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 + offset;
}

void AcceleratorProcessManager::saveAccStartTime()
{
    if (Json::intValue(QJsonValue::fromVariant(m_services.defaults.value(GameAccStartTimeKey))) > 0) {
        return;
    }
    m_services.defaults.setValue(GameAccStartTimeKey, now());
    m_services.defaults.sync();
}

void AcceleratorProcessManager::startAccTimer()
{
    m_accTimer.start();
    accDurationTimerDown(); // the first tick comes at once
}

void AcceleratorProcessManager::stopAccTimer()
{
    m_accTimer.stop();
    m_services.defaults.remove(GameAccStartTimeKey);
}

QString AcceleratorProcessManager::durationText(double elapsedSeconds)
{
    const auto hours = static_cast<qint64>(elapsedSeconds / 3600);
    const auto minutes = static_cast<qint64>((elapsedSeconds - static_cast<double>(hours) * 3600) / 60);
    const auto seconds =
        static_cast<qint64>(elapsedSeconds - static_cast<double>(hours) * 3600 - static_cast<double>(minutes) * 60);
    return QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(hours), static_cast<long long>(minutes),
                             static_cast<long long>(seconds));
}

void AcceleratorProcessManager::accDurationTimerDown()
{
    const qint64 start = Json::intValue(QJsonValue::fromVariant(m_services.defaults.value(GameAccStartTimeKey)));
    // No start time means no tick, as while connecting or disconnecting; the timer itself goes on.
    if (start <= 0) {
        return;
    }
    // Uses the same now() that saved the start time; another clock would put the server offset
    // into the duration.
    const double elapsed = now() - static_cast<double>(start);
    emit accDurationTick(durationText(elapsed), elapsed);
}

void AcceleratorProcessManager::startAcc(const QJsonObject& accConfig, const QJsonObject& diverConfig)
{
    // The vpn log is emptied before the helper is looked up, so the lines about connecting to it
    // go too, even if no start follows.
    m_services.store.saveSync([](QSqlDatabase& db) { return KVMacLogManager::deleteLogs(KVMacLogType::vpn, db); });
    HelperChannel* helper = m_services.helper.processHelper();
    if (!helper) {
        return;
    }
    // Allows one new quality report for this session; without it a stop after the first session
    // would report nothing.
    m_stopReported = false;
    QPointer<AcceleratorProcessManager> self(this);
    // The answer is only logged. m_status changes when the helper's status message comes in.
    helper->startConfig(
        accConfig, diverConfig,
        [self](const std::optional<QString>&) {
            if (self) {
                self->printAndLog(QStringLiteral("======= 启动加速 ======="), tr("加速状态：启动加速"));
            }
        },
        silent());
}

void AcceleratorProcessManager::onHelperConnected()
{
    Console::printLine(QStringLiteral("========主进程连接子进程成功========"));
    logVpn(tr("加速状态：主进程连接子进程成功"));
    // Messages written before this connection (an app restarted during an acceleration, a status
    // posted before the first check) are not lost: the current status is asked for at once.
    m_messageChannel->ensureWatching();
    pull(StatusMessage);
    QPointer<AcceleratorProcessManager> self(this);
    // The success block runs from the event loop, after the helper's own callback has returned and
    // the status has been asked for. It stays set afterwards, so a later connection runs it again.
    QTimer::singleShot(0, this, [self] {
        if (self && self->m_connectSuccessBlock) {
            self->m_connectSuccessBlock();
        }
    });
}

void AcceleratorProcessManager::stopAcc()
{
    m_isStopAcc = true;
    // Three stop methods share this flag, and exchange returns its old value, so only the first
    // stop of a session sends the quality report. Here it follows a second later; the other two
    // report at once.
    if (!std::exchange(m_stopReported, true)) {
        QTimer::singleShot(1000, this, &AcceleratorProcessManager::reportAccQuality);
    }
    if (HelperChannel* helper = m_services.helper.processHelper()) {
        QPointer<AcceleratorProcessManager> self(this);
        helper->disconnect(
            [self](const std::optional<QString>&) {
                if (self) {
                    self->printAndLog(QStringLiteral("======= 停止加速 ======="), tr("加速状态：停止加速"));
                }
            },
            silent());
    }
}

void AcceleratorProcessManager::stopAccOnLogout()
{
    m_isStopAcc = true;
    if (!std::exchange(m_stopReported, true)) {
        reportAccQuality();
    }
    // Listeners hear of the stop before the helper does, as the disconnect goes out half a second
    // later.
    emit stoppedOnLogout();
    QTimer::singleShot(500, this, [this] {
        // The channel is looked up when the timer fires, not when it is set, because it may have
        // changed in between.
        if (HelperChannel* helper = m_services.helper.processHelper()) {
            QPointer<AcceleratorProcessManager> self(this);
            helper->disconnect(
                [self](const std::optional<QString>&) {
                    if (self) {
                        self->printAndLog(QStringLiteral("======= 停止加速 ======="), tr("加速状态：停止加速"));
                    }
                },
                silent());
        }
    });
}

// Stops and then runs done once, after the helper has answered, fallen silent or lost its channel,
// and after the reports have settled. A helper that fails to answer therefore doesn't keep done
// from running.
void AcceleratorProcessManager::stopAccThen(std::function<void()> done)
{
    m_isStopAcc = true;
    if (!std::exchange(m_stopReported, true)) {
        reportAccQuality();
    }
    QPointer<AcceleratorProcessManager> self(this);
    // Runs once: on the helper's answer, or when the channel breaks (its pending answers are dropped).
    auto pending = std::make_shared<std::function<void()>>(std::move(done));
    auto settle = [self, pending]() {
        // All copies of settle share one pending function, so whichever of answer, silence or
        // interruption comes first uses it up and the others return here.
        if (!*pending) {
            return;
        }
        // Emptied before the call, so a settle triggered from within done finds nothing left to
        // run.
        auto done = std::exchange(*pending, nullptr);
        // With the manager gone its report service can't be reached through it, so done runs
        // without waiting for the reports.
        if (!self) {
            done();
            return;
        }
        self->m_services.reports.whenSettled(std::move(done));
    };
    HelperChannel* helper = m_services.helper.processHelper();
    if (!helper) {
        // Goes through the event loop so that the caller has returned before done can run, even
        // without a helper.
        QTimer::singleShot(0, this, settle);
        return;
    }
    // Connected before the disconnect is sent, so a channel that breaks during the call is noticed
    // too.
    connect(helper, &HelperChannel::interrupted, this, settle, Qt::SingleShotConnection);
    helper->disconnect(
        [self, settle](const std::optional<QString>&) {
            if (self) {
                self->printAndLog(QStringLiteral("======= 停止加速 ======="), tr("加速状态：停止加速"));
            }
            settle();
        },
        [self, settle]() {
            if (self) {
                // Resetting the connection in here may itself interrupt the channel and call
                // settle; the call below then does nothing.
                self->onHelperSilent();
            }
            settle();
        });
}

void AcceleratorProcessManager::reportAccQuality()
{
    // Application acceleration has no game, zone or node to report, so it goes out without looking
    // at the settings.
    if (m_accingGameId == kAppAccGameId) {
        m_services.reports.reportAppAccQuality(0, QString(), std::nullopt);
        return;
    }
    QSettings& defaults = m_services.defaults;
    const QJsonObject game = QJsonObject::fromVariantMap(defaults.value(kGameKey).toMap());
    const QJsonObject zone = QJsonObject::fromVariantMap(defaults.value(kZoneKey).toMap());
    const QJsonObject node = QJsonObject::fromVariantMap(defaults.value(kNodeKey).toMap());
    // All three entries must be there, or no report is sent; contains also tells a missing entry
    // from one holding an empty map.
    if (!defaults.contains(kGameKey) || !defaults.contains(kZoneKey) || !defaults.contains(kNodeKey)) {
        return;
    }
    m_services.reports.reportGameAccQuality(true, 0, QString(), KVGameInfo::fromJson(game),
                                            GameZoneInfo::fromJson(zone), KVNodeInfoModel::fromJson(node));
}

bool AcceleratorProcessManager::isAccelerating() const
{
    if (m_status != EAcceleratorStatus::on) {
        return false;
    }
    if (m_accingGameId == kAppAccGameId) {
        return true;
    }
    // For a game the status alone is not enough: its panel must show it as on too, and without
    // that function the answer is false. accGame relies on this when it decides whether to ask
    // before switching.
    return m_gamePanelShowsOn && m_gamePanelShowsOn();
}

void AcceleratorProcessManager::onHelperCrash()
{
    // Sent through the log message handler, so the line is treated like one from the helper
    // itself.
    handleLogMessage({{QStringLiteral("message"), tr("加速子进程崩溃")}});
    // The screens show the reason and their start again; the next start checks (and reconnects) anew.
    updateStatus(EAcceleratorStatus::off, QStringLiteral("CRASH"), std::nullopt,
                 tr("加速服务已退出，加速已停止，请重新开始加速"));
}

void AcceleratorProcessManager::onAuthorizationCancelled()
{
    // Emitted before the status goes off, so a slot that asks for the status here still gets the
    // old one.
    emit accAuthorizationCancelled();
    logVpn(tr("用户主动取消授权"));
    updateStatus(EAcceleratorStatus::off, QStringLiteral("ADMIN_FAIL"), std::nullopt, std::nullopt);
}

void AcceleratorProcessManager::onHelperFailure(const QString& message)
{
    logVpn(message);
    // This signal goes out even if the status is already off, when updateStatus would only log and
    // send none; a failure before any connection still reaches the screens.
    emit accHelperUnavailable(message);
    updateStatus(EAcceleratorStatus::off, QStringLiteral("HELPER_FAIL"), std::nullopt, message);
}

// Builds the callback for a helper that doesn't answer. It holds the manager weakly, so it may be
// called after the manager is gone.
std::function<void()> AcceleratorProcessManager::silent()
{
    QPointer<AcceleratorProcessManager> self(this);
    return [self]() {
        if (self) {
            self->onHelperSilent();
        }
    };
}

void AcceleratorProcessManager::onHelperSilent()
{
    // The connection is reset before the failure is announced, so a listener that reacts to the
    // signal doesn't meet the unanswering one.
    m_services.helper.resetConnection();
    // A stop the helper never confirmed is no stop: the screens show its failure, not an end.
    m_isStopAcc = false;
    onHelperFailure(PrivilegedHelperManager::noAnswerMessage());
}

// The console and the log get separate texts: the printed one is fixed, the logged one comes
// translated from the caller.
void AcceleratorProcessManager::printAndLog(const QString& printed, const QString& logged)
{
    Console::printLine(printed);
    logVpn(logged);
}

// Writes the text as given. Redacting is up to the caller, as handleLogMessage does with the
// helper's lines.
void AcceleratorProcessManager::logVpn(const QString& text)
{
    m_services.log.addLog(KVMacLogType::vpn, text);
}
