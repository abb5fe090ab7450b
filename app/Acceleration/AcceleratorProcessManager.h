// The app-wide acceleration state. It starts and stops acceleration through the helper's channel,
// follows the helper's status, log and delay messages (each signalled by a file in the message
// folder and then pulled over the channel), turns the helper's status into EAcceleratorStatus,
// runs the one-second duration timer, sends the quality report of a session the user ends, and
// tells the screens through its signals.
//
// One thread owns all of it: the GUI thread. Channel replies, folder notifications and timers are
// all delivered there, so the status and the flags are never read and written concurrently.
#pragma once

#include "AccTypes.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <functional>
#include <optional>

class AppDatabase;
class DataUploadManager;
class HelperMessageWatcher;
class KVMacLogManager;
class PrivilegedHelperManager;

class AcceleratorProcessManager : public QObject {
    Q_OBJECT
public:
    // The message identifiers of the helper's channel.
    static const QString LogMessage;
    static const QString StatusMessage;
    static const QString PingMessage;
    // The user-defaults key of the running acceleration's start time.
    static const QString GameAccStartTimeKey;

    struct Services {
        PrivilegedHelperManager& helper;
        KVMacLogManager& log;
        AppDatabase& store;
        QSettings& defaults;
        DataUploadManager& reports;
        std::function<double()> serverTimeOffset;
        QString messageFolder;
    };

    explicit AcceleratorProcessManager(Services services, QObject* parent = nullptr);
    ~AcceleratorProcessManager() override;

    void startAcc(const QJsonObject& accConfig, const QJsonObject& diverConfig);
    void stopAcc();
    void stopAccOnLogout();
    // The app is quitting: stops at once, sends the session's one quality report, and runs `done` on
    // a later turn once the helper answered the stop (or is not there) and no report is in flight.
    void stopAccThen(std::function<void()> done);
    // A game is accelerating when the status is on and the game panel shows it on; application
    // acceleration (accingGameId 655) follows the status alone. This is the screens' own rule, kept
    // as it is: once the panel shows another game (and so is not on), a running game acceleration no
    // longer counts, and showing its game again starts it anew.
    bool isAccelerating() const;
    // Called by the start pipelines once the helper check has connected.
    void onHelperConnected();

    EAcceleratorStatus status() const { return m_status; }
    qint64 accingGameId() const { return m_accingGameId; }
    void setAccingGameId(qint64 gameId) { m_accingGameId = gameId; }
    bool isStartContecting() const { return m_isStartContecting; }
    bool isStopAcc() const { return m_isStopAcc; }
    // The start pipelines' next step once the helper is connected; a new start replaces it.
    void setConnectSuccessBlock(std::function<void()> block) { m_connectSuccessBlock = std::move(block); }
    // Whether the game detail panel shows an acceleration as on (it decides isAccelerating for games).
    void setGamePanelShowsOn(std::function<bool()> source) { m_gamePanelShowsOn = std::move(source); }

    // The helper's status message as pulled (also used by tests that play the helper's part).
    void handleStatusMessage(const QJsonObject& message);
    void updateStatus(EAcceleratorStatus status, const QString& eventName, std::optional<qint64> code,
                      std::optional<QString> message);
    // The "HH:MM:SS" text of an elapsed time; hours have no upper bound.
    static QString durationText(double elapsedSeconds);
    // The delay between an off status and the clearing of the start and stop flags (0.5 s).
    void setSettleDelayMs(int milliseconds) { m_settleDelayMs = milliseconds; }

signals:
    void accStatusChanged(EAcceleratorStatus status, const QString& eventName, std::optional<qint64> code,
                          std::optional<QString> message);
    void accDurationTick(const QString& text, double seconds);
    void accAuthorizationCancelled();
    void accDelayData(const AccDelayData& data);
    // No helper could be reached or installed for this start; the text is for the person.
    void accHelperUnavailable(const QString& message);
    void stoppedOnLogout();

private:
    void listenHelperMessages();
    void pull(const QString& identifier);
    void handleLogMessage(const QJsonObject& message);
    void handlePingMessage(const QJsonObject& message);
    void onHelperCrash();
    void onAuthorizationCancelled();
    void onHelperFailure(const QString& message);
    // A call the helper left unanswered: its channel is dropped (the next start checks anew) and the
    // failure is shown as the helper's other failures are.
    void onHelperSilent();
    // The failure callback of a call on the helper's channel: onHelperSilent while this lives.
    std::function<void()> silent();
    void reportAccQuality();
    void printAndLog(const QString& printed, const QString& logged);
    void logVpn(const QString& text);
    void onStatusOn();
    void onStatusOff();
    void saveAccStartTime();
    void startAccTimer();
    void stopAccTimer();
    void accDurationTimerDown();
    double now() const;

    Services m_services;
    std::function<void()> m_connectSuccessBlock;
    std::function<bool()> m_gamePanelShowsOn;
    qint64 m_accingGameId = 0;
    EAcceleratorStatus m_status = EAcceleratorStatus::off;
    bool m_isStartContecting = false;
    bool m_isStopAcc = false;
    // The user's stop of this session has been reported: a second stop sends no second report.
    bool m_stopReported = false;
    HelperMessageWatcher* m_messageChannel = nullptr;
    QTimer m_accTimer;
    int m_settleDelayMs = 500;
};
