// The modal window in which the user chooses where a game is accelerated to: a zone of the game
// (opened into its second-level zones) on the left and a relay node of the chosen zone on the
// right, measured by UDP echo probes and ranked best first. The static entry decides whether the
// window is needed at all: it can answer at once with the zone and node last used for the game.
//
// Every node list, probe answer and history read belongs to one request; a later request (another
// zone, a refresh) makes every answer of the earlier ones stale, and stale answers change nothing.
#pragma once

#include "Common/AnswerGate.h"
#include "Storage/GameModels.h"

#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class GameScreens;
class KVCustomHoverView;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;
class KVNodeItemCell;
class KVServerItemCell;

class KVServerNodeChooseWindowController : public QDialog {
    Q_OBJECT
public:
    using Callback =
        std::function<void(const std::optional<GameZoneInfo>& zone, const std::optional<KVNodeInfoModel>& node)>;

    // fromList: called from a game list (no sign-in check, no window); forceChoose: open the window
    // even when a stored choice fits; zone and node: the window's preselection. The window is
    // application-modal; the callback runs when the user accelerates (never when it is closed).
    static void chooseZoneAndNode(GameScreens& screens, const KVGameInfo& game, bool fromList, bool forceChoose,
                                  const std::optional<GameZoneInfo>& zone, const std::optional<KVNodeInfoModel>& node,
                                  Callback callback);
    // The window open now, if any.
    static KVServerNodeChooseWindowController* current();

    // What the window shows (for the tests and the screenshots).
    const KVGameInfo& game() const { return m_game; }
    const QList<KVNodeInfoModel>& nodes() const { return m_nodes; }
    const QList<KVNodeInfoModel>& historyNodes() const { return m_historyNodes; }
    int selectedServerIndex() const { return m_selectedServerIndex; }
    int selectedNodeIndex() const { return m_selectedNodeIndex; }
    std::optional<qint64> currentZoneId() const;
    bool isLoading() const { return m_loading; }
    bool refreshEnabled() const { return m_refreshEnable; }
    bool accEnabled() const { return m_accEnable; }
    bool noneNodesShown() const;
    bool historyShown() const;
    bool historyButtonEnabled() const;
    bool isAccing() const { return m_isAccing; }
    QList<KVNodeItemCell*> nodeCells() const { return m_nodeCells; }
    QList<KVServerItemCell*> serverCells() const { return m_serverCells; }
    QPushButton* nodeTipButton() const { return m_nodeTipBtn; }
    QPushButton* gameTipButton() const { return m_gameTipBtn; }
    QPushButton* accButton() const { return m_accBtn; }
    QPushButton* refreshButton() const { return m_refreshBtn; }
    QWidget* refreshBackView() const;
    QWidget* accBackView() const;
    QLabel* refreshLabel() const { return m_refreshLabel; }
    QLabel* nodeTipLabel() const { return m_nodeTipLabel; }
    QWidget* backgroundView() const { return m_bgView; }

    // The user's actions, as the window's controls run them.
    void clickServer(int row);
    void clickSecondServer(int row, int secondRow);
    void clickNode(int row);
    void refreshAction();
    void accAction();
    void loadHistory();
    void clickHistory(int row);
    void nodeDelayTip();
    void gameDelayTip();

private:
    struct ProbeRound;

    KVServerNodeChooseWindowController(GameScreens& screens, const KVGameInfo& game);
    void windowDidLoad();
    void setupUI();
    void requestNodes();
    void startProbes(const std::shared_ptr<ProbeRound>& round);
    void pingNode(const std::shared_ptr<ProbeRound>& round, int index, int portIndex);
    void handlePingResult(const std::shared_ptr<ProbeRound>& round);
    void setLoading(bool loading);
    void showHistory(bool show);
    void updateHistoryButton(bool enabled);
    void accelerate(const std::optional<KVNodeInfoModel>& given, bool checkAccing);
    void reloadServers();
    void reloadNodes();
    void reloadHistory();
    void restyleButtons();

    GameScreens& m_screens;
    KVGameInfo m_game; // its zones' unfold and selectSecondIndex change here
    int m_selectedServerIndex = 0;
    int m_selectedNodeIndex = 0;
    QList<KVNodeInfoModel> m_nodes;
    QList<KVNodeInfoModel> m_historyNodes;
    Callback m_seletedCallBack;
    std::optional<GameZoneInfo> m_selectedServer;
    std::optional<KVNodeInfoModel> m_selectedNode;
    bool m_isAccing = false;
    std::optional<GameZoneInfo> m_accingZone;
    std::optional<KVNodeInfoModel> m_accingNode;
    bool m_hasHistoryNodes = false;
    bool m_loading = false;
    bool m_refreshEnable = false;
    bool m_accEnable = false;
    bool m_refreshHover = false;
    bool m_accHover = false;
    AnswerGate m_nodesGate; // the node list of the zone shown; answers of earlier requests are stale

    QWidget* m_bgView;
    QWidget* m_nodeGroupView;
    QVBoxLayout* m_serverList;
    QVBoxLayout* m_nodeList;
    QVBoxLayout* m_historyList;
    QWidget* m_noneNodesStack;
    QWidget* m_historyBg;
    QPushButton* m_historyBtn;
    QLabel* m_historyDownIcon;
    QWidget* m_historyBgView;
    QPushButton* m_coverBtn;
    KVCustomHoverView* m_refreshBack;
    QLabel* m_refreshLabel;
    QLabel* m_refreshImageView;
    QPushButton* m_refreshBtn;
    KVCustomHoverView* m_accBack;
    QLabel* m_accLabel;
    QPushButton* m_accBtn;
    QLabel* m_nodeTipLabel;
    QLabel* m_gameTipLabel;
    QPushButton* m_nodeTipBtn;
    QPushButton* m_gameTipBtn;
    QList<KVServerItemCell*> m_serverCells;
    QList<KVNodeItemCell*> m_nodeCells;
};
