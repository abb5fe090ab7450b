// The game detail panel's acceleration, below its widget: the game start pipeline (helper check,
// real-name gate, acceleration detail, server, validation of the last acceleration, split-flow
// rules, CN2 section, proxy password, start), and the panel's side of the outcome (error line and
// reports, the saved zone and node, the node's latency probe, the elapsed time). The panel's
// widget shows `uiStatus`, the error line and the delays, and follows the signals; there is one
// panel, so one controller, for the whole app.
#pragma once

#include "AccStartPipeline.h"
#include "Storage/GameModels.h"

#include <QPointer>
#include <optional>

class WJUdpPingTool;

class GameAccController : public AccStartPipeline {
    Q_OBJECT
public:
    explicit GameAccController(AccStartServices services, QObject* parent = nullptr);
    ~GameAccController() override;

    // The panel's game, zone and node (the panel's show).
    void setGame(const KVGameInfo& game, const std::optional<GameZoneInfo>& zone,
                 const std::optional<KVNodeInfoModel>& node);
    const KVGameInfo& gameInfo() const { return m_gameInfo; }
    const std::optional<GameZoneInfo>& zone() const { return m_zone; }
    const std::optional<KVNodeInfoModel>& node() const { return m_node; }
    EAcceleratorStatus accStatus() const { return m_accStatus; }
    // The acceleration detail answer of the current start (empty before it).
    const QJsonObject& accDetailInfo() const { return m_accDetailInfo; }

    // Step 0 of a start; nothing happens without both a zone and a node.
    void beginAcc();
    // The panel's show settles the display state it starts from for the game it now shows: on for
    // the game already accelerated, off, or disconnecting before a new start. The status it
    // follows is the manager's for the panel's game, off for another title.
    void showState(EAcceleratorUIStatus state);
    // The game area: the split-flow flag of the game's zone entry for the selected zone, else the
    // acceleration detail's.
    QString gameArea() const;
    // The game delay of a probe answer for the zone's flag (0 for the flag "default", no answer
    // or no entry for the flag).
    static qint64 gameDelayFor(const QString& zoneFlag, const std::optional<QByteArray>& payload);

signals:
    // The elapsed time text while this panel's game accelerates.
    void accTimeChanged(const QString& text);
    // The delay row: node delay, loss and game delay; all absent empties it.
    void delayChanged(std::optional<double> nodeDelay, std::optional<double> loss, std::optional<qint64> gameDelay);

protected:
    void reportFailure(const QString& message) override;
    void afterRealName() override;
    void assembleValues() override;

private:
    void requestAccDetail();
    void handleAccDetail(const ApiResponse& answer);
    void setServerConfig();
    void validateLastAcct();
    void handleValidateLastAcct(const ApiResponse& answer);
    void reportAccResult(bool success, qint64 code, const QString& message);

    void onAccStatusChanged(EAcceleratorStatus status, std::optional<qint64> code, std::optional<QString> message);
    void handleAccResult(EAcceleratorStatus status, std::optional<qint64> code, std::optional<QString> message);
    void onAccSuccess();
    void syncUIStatus();
    void showAuthorizationCancelled();
    void startNodeProbe();
    void stopNodeProbe();
    bool isPanelGame() const;

    KVGameInfo m_gameInfo;
    std::optional<GameZoneInfo> m_zone;
    std::optional<KVNodeInfoModel> m_node;
    QJsonObject m_accDetailInfo;
    EAcceleratorStatus m_accStatus = EAcceleratorStatus::off;
    QPointer<WJUdpPingTool> m_pingTool;
};
