// The application acceleration screen's start, below its widget: the application start pipeline
// (helper check, real-name gate, node choice from the node service, acceleration detail, server,
// split-flow rules, CN2 section, proxy password, start) under the pseudo game id 655, and the
// screen's display state as the acceleration's status moves.
#pragma once

#include "AccStartPipeline.h"
#include "Storage/GameModels.h"

#include <QStringList>
#include <optional>

class AppAccController : public AccStartPipeline {
    Q_OBJECT
public:
    explicit AppAccController(AccStartServices services, QObject* parent = nullptr);

    // The game panel's controller, whose running start refuses this one.
    void setGamePanel(const AccStartPipeline* gamePanel) { m_gamePanel = gamePanel; }

    // The node the user picked in the node panel (none: the node service chooses).
    void setAccNode(const std::optional<AccNodeDetailModel>& node) { m_accNode = node; }
    const std::optional<AccNodeDetailModel>& accNode() const { return m_accNode; }
    qint64 selectedZoneId() const { return m_selectedZoneId; }
    const QString& splitFlowFlag() const { return m_split_flow_flag; }
    QStringList& blackNodeArr() { return m_blackNodeArr; }
    const QStringList& blackNodeArr() const { return m_blackNodeArr; }
    // The node the application acceleration was started on, from the start until the helper reports
    // it off (every stop and every failed start clear it); none before the first start.
    const std::optional<AccNodeDetailModel>& currentAppAccNode() const { return m_currentAppAccNode; }

    // The start button.
    void startAccClicked();
    // The switch alert's confirmation: stop the game's acceleration, then start again.
    void stopOtherAndRestart();

    // Fields of a node that the node model keeps only in its JSON.
    static qint64 udpingPort(const AccNodeDetailModel& node);
    static qint64 areaZoneId(const AccNodeDetailModel& node);
    static QString areaNameEn(const AccNodeDetailModel& node);

signals:
    void loginRequested();
    void toastRequested(const QString& text);
    // "当前已有正在加速的应用..." with "取消" and "确定"; "确定" calls stopOtherAndRestart().
    void switchConfirmRequested(const QString& text);

protected:
    void reportFailure(const QString& message) override;
    // The screen shows the text as it is.
    QString errorLine(const QString& text) const override { return text; }
    void afterRealName() override;
    void assembleValues() override;
    void afterStart() override;

private:
    void checkLoginStatus();
    void requestNodeList();
    void handleNodeList(const ApiResponse& answer, const QString& sentNodeIp);
    void requestAccDetail();
    void handleAccDetail(const ApiResponse& answer);
    void applySplitFlowFlag(const QString& flag);
    void setServerConfig();
    void handleAccStatusChange(EAcceleratorStatus status, std::optional<qint64> code, std::optional<QString> message);
    void restartLater();
    void rememberSuccessfulNode();

    const AccStartPipeline* m_gamePanel = nullptr;
    std::optional<AccNodeDetailModel> m_accNode;
    std::optional<AccNodeDetailModel> m_currentAppAccNode;
    qint64 m_selectedZoneId = 0;
    QString m_split_flow_flag;
    QStringList m_blackNodeArr;
};
