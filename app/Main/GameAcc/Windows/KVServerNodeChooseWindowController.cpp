// See KVServerNodeChooseWindowController.h. The node list's states: loading (indicator shown, both
// buttons off, list empty) → probing → ranked (refresh on, accelerate on when there are nodes), or
// failed / empty (the empty view shown, refresh on).
#include "KVServerNodeChooseWindowController.h"

#include "Acceleration/WJUdpPing.h"
#include "Common/Animations.h"
#include "Common/AppImages.h"
#include "Common/CVCustomerIconTitleAlertWindow.h"
#include "Common/HoverStyleButton.h"
#include "Common/KVCustomHoverView.h"
#include "Common/KVProgressHUD.h"
#include "Common/KeyboardAccess.h"
#include "Common/OverlayPlacement.h"
#include "Common/OverlayScroller.h"
#include "Common/UiHelpers.h"
#include "Common/WJToastView.h"
#include "Main/GameAcc/NodeRanking.h"
#include "Main/GameAcc/Views/KVHistroyNodeCell.h"
#include "Main/GameAcc/Views/KVNodeItemCell.h"
#include "Main/GameAcc/Views/KVServerItemCell.h"
#include "Main/GameAcc/Views/ViewStyle.h"
#include "Main/GameAccDetail/GameScreens.h"
#include "Network/JsonValue.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Finds a zone and a node for a game and hands both to a callback, from the stored choice where
// that suffices and otherwise through a window. In the window, requestNodes() fetches the zone's
// nodes, and startProbes(), pingNode() and handlePingResult() measure them; the list appears,
// ranked, once each node has its result. A round of requests carries a ticket from m_nodesGate, so
// late answers for a zone already left are ignored. accelerate() ends the choice for the button as
// well as for a history row: it stores the node in the zone's history, closes the window and calls
// the callback.
QPointer<KVServerNodeChooseWindowController> g_current;

const QString NodeAssignPath = QStringLiteral("/api/common_bll/acct/v1/mac/node_assign");

// A list that scrolls with the app's thin scroller over the given track colour.
QScrollArea* scrolling(QWidget* content, QWidget* parent, const QColor& track = Qt::transparent)
{
    auto* area = new QScrollArea(parent);
    // The content follows the width of the visible area, so rows fill the column and scroll only
    // downwards when there are many.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    // The scroll area takes ownership of the content, which is why callers create it without a
    // parent.
    area->setWidget(content);
    area->setStyleSheet(QStringLiteral("background:transparent;"));
    OverlayScroller::attach(area)->bgColor = track;
    return area;
}

} // namespace

// One node request: its nodes as they answer, the zone it was made for and its answers counted.
struct KVServerNodeChooseWindowController::ProbeRound {
    AnswerGate::Ticket ticket; // stale once another zone or request replaced this one
    qint64 zoneId = 0;
    QString zoneFlag;
    // Running probes refer to a node by its index here, so the list must keep its order and length
    // until the round is over. Ranking works towards a separate list.
    QList<KVNodeInfoModel> nodes;
    // Counts nodes, not ports: a node that needed three ports still adds one.
    int answered = 0;
};

// With fromList the callback is called straight away, without a sign-in check or a window, and
// either value may be empty. Without it, a stored zone and node that still fit are used unless
// forceChoose is set; in the remaining cases the window opens, and the callback waits until the
// user accelerates. Closing the window without a choice does not call it.
void KVServerNodeChooseWindowController::chooseZoneAndNode(GameScreens& screens, const KVGameInfo& game, bool fromList,
                                                           bool forceChoose, const std::optional<GameZoneInfo>& zone,
                                                           const std::optional<KVNodeInfoModel>& node,
                                                           Callback callback)
{
    if (!fromList && !screens.isSignedIn()) {
        screens.showLogin();
        return;
    }
    KVDBManager& db = screens.app.dbManager;
    const std::optional<GameZoneInfo> cached = db.cachedZone(game.game_id);
    std::optional<GameZoneInfo> answerZone;
    std::optional<KVNodeInfoModel> answerNode;
    bool found = false;
    if (cached) {
        const GameZoneInfo& cachedChoice = cached->selectedZone();
        // The stored zone counts only if the game still lists it. The break at the end of the loop
        // body means that the first zone with the stored id decides.
        for (const GameZoneInfo& gameZone : game.zone_info) {
            if (gameZone.acct_id != cached->acct_id) {
                continue;
            }
            std::optional<qint64> target;
            if (cached->second_zone.isEmpty()) {
                target = gameZone.acct_id;
            } else {
                // A stored second zone must still be listed as well. If the stored choice was
                // second zone 52 of zone 5, and zone 5 now has only 51 and 53, target stays empty
                // and the stored zone is not used.
                for (const GameZoneInfo& second : gameZone.second_zone) {
                    if (second.acct_id == cachedChoice.acct_id) {
                        target = second.acct_id;
                        break;
                    }
                }
            }
            if (target) {
                found = true;
                answerZone = cached;
                // Nodes are stored under the id of the zone finally chosen, which is the second
                // zone's id where there is one.
                answerNode = db.cachedNode(*target);
                if (answerNode && !forceChoose) {
                    callback(answerZone, answerNode);
                    return;
                }
            }
            break;
        }
        if (!found) {
            // The stored zone no longer fits, so answerZone stays empty, but the node last used
            // with it is still looked up for a caller from the list.
            answerNode = db.cachedNode(cachedChoice.acct_id);
        }
    }
    if (fromList) {
        callback(answerZone, answerNode);
        return;
    }
    // Opening a second window replaces the first, whose callback is not called.
    if (g_current) {
        g_current->close();
    }
    auto* window = new KVServerNodeChooseWindowController(screens, game);
    // These are filled in before windowDidLoad(), which reads the given zone to decide which row
    // is selected.
    window->m_selectedServer = zone;
    window->m_selectedNode = node;
    window->m_seletedCallBack = std::move(callback);
    g_current = window;
    window->windowDidLoad();
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
}

KVServerNodeChooseWindowController* KVServerNodeChooseWindowController::current()
{
    // The pointer clears itself when the window is destroyed, so this is null when none exists.
    return g_current;
}

KVServerNodeChooseWindowController::KVServerNodeChooseWindowController(GameScreens& screens, const KVGameInfo& game)
    : m_screens(screens), m_game(game)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("选择区服和节点"));
    resize(760, 480);
    ViewStyle::setDarkPage(this);
    setupUI();
}

// Builds a zone column 220 wide and a node column that takes the rest. It runs once, from the
// constructor; the other methods use the views created here without checking them.
void KVServerNodeChooseWindowController::setupUI()
{
    m_bgView = new QWidget(this);
    ViewStyle::setBox(m_bgView, ViewStyle::hex("#141414"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_bgView);
    auto* columns = new QHBoxLayout(m_bgView);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);

    auto* serverGroup = new QWidget(m_bgView);
    serverGroup->setFixedWidth(220);
    ViewStyle::setBox(serverGroup, ViewStyle::hex("#181A1D"));
    auto* serverContent = new QWidget;
    m_serverList = new QVBoxLayout(serverContent);
    m_serverList->setContentsMargins(8, 8, 8, 8);
    m_serverList->setSpacing(0);
    // The stretch stays last in the list: rows are inserted before it at their own index, and it
    // pushes them to the top when they do not fill the column. The node list does the same.
    m_serverList->addStretch();
    auto* serverColumn = new QVBoxLayout(serverGroup);
    serverColumn->setContentsMargins(0, 0, 0, 0);
    serverColumn->addWidget(scrolling(serverContent, serverGroup, ViewStyle::hex("#181A1D")));
    columns->addWidget(serverGroup);

    m_nodeGroupView = new QWidget(m_bgView);
    ViewStyle::setBox(m_nodeGroupView, ViewStyle::hex("#202226"));
    auto* nodeColumn = new QVBoxLayout(m_nodeGroupView);
    nodeColumn->setContentsMargins(0, 0, 0, 12);
    auto* header = new QWidget(m_nodeGroupView);
    ViewStyle::setBox(header, ViewStyle::hex("#000000", 0.24));
    auto* headerRow = new QHBoxLayout(header);
    m_historyBg = new QWidget(header);
    auto* historyRow = new QHBoxLayout(m_historyBg);
    historyRow->setContentsMargins(8, 2, 8, 2);
    m_historyBtn = new QPushButton(QStringLiteral("历史节点"), m_historyBg);
    m_historyBtn->setFlat(true);
    m_historyDownIcon = new QLabel(m_historyBg);
    m_historyDownIcon->setFixedSize(12, 12);
    historyRow->addWidget(m_historyBtn);
    historyRow->addWidget(m_historyDownIcon);
    ViewStyle::setBox(m_historyBg, ViewStyle::hex("#FFFFFF", 0.04), 8, 1, ViewStyle::hex("#FFFFFF", 0.1));
    m_historyBg->hide();
    connect(m_historyBtn, &QPushButton::clicked, this, &KVServerNodeChooseWindowController::loadHistory);
    headerRow->addWidget(m_historyBg);
    headerRow->addStretch();
    // The two latency hints: a question mark beside each title, both lighter under the pointer.
    const auto tipButton = [header, headerRow](const QString& title, QLabel*& label) {
        // The label is an output: it is a reference to the caller's member, which is filled here.
        label = ViewStyle::label(title, ViewStyle::hex("#838891"), 12, header);
        auto* button = new KVHoverButton(header);
        button->normalImage = Ui::icon(QStringLiteral("icon_server_node_tip_icon"));
        button->hoverImage = Ui::icon(QStringLiteral("icon_server_node_tip_icon_hover"));
        button->setIcon(*button->normalImage);
        button->setIconSize(QSize(14, 14));
        button->setFixedSize(16, 16);
        // Capturing by value copies the label pointer out of the reference, so the callback
        // remains valid after this function has returned.
        button->hoverStateCallback = [label](bool hovered) {
            ViewStyle::setTextColor(label, ViewStyle::hex(hovered ? "#B3B7BC" : "#838891"));
        };
        headerRow->addWidget(label);
        headerRow->addWidget(button);
        return button;
    };
    m_nodeTipBtn = tipButton(QStringLiteral("节点延迟"), m_nodeTipLabel);
    headerRow->addSpacing(30);
    m_gameTipBtn = tipButton(QStringLiteral("游戏延迟"), m_gameTipLabel);
    connect(m_nodeTipBtn, &QPushButton::clicked, this, &KVServerNodeChooseWindowController::nodeDelayTip);
    connect(m_gameTipBtn, &QPushButton::clicked, this, &KVServerNodeChooseWindowController::gameDelayTip);
    nodeColumn->addWidget(header);

    auto* nodeContent = new QWidget;
    m_nodeList = new QVBoxLayout(nodeContent);
    m_nodeList->setContentsMargins(0, 0, 0, 0);
    m_nodeList->setSpacing(0);
    m_nodeList->addStretch();
    // The factor of 1 gives the list the height that the header and the buttons leave over.
    nodeColumn->addWidget(scrolling(nodeContent, m_nodeGroupView), 1);
    m_noneNodesStack = ViewStyle::label(QStringLiteral("暂无可用节点"), ViewStyle::hex("#9D9D9E"), 13, m_nodeGroupView);
    m_noneNodesStack->hide();
    nodeColumn->addWidget(m_noneNodesStack, 0, Qt::AlignCenter);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    // Each action: a rounded back view that follows the pointer, its title (the refresh one after
    // its picture), and a clear button over both that takes the click.
    const auto actionView = [this, buttons](KVCustomHoverView*& back, QLabel*& label, QPushButton*& button,
                                            const QString& title, QLabel* image) {
        back = new KVCustomHoverView(m_nodeGroupView);
        back->setFixedSize(120, 36);
        auto* content = new QHBoxLayout(back);
        content->setContentsMargins(0, 0, 0, 0);
        content->setSpacing(4);
        content->addStretch();
        // The accelerate button passes no picture, and its title is then centred alone between the
        // two stretches.
        if (image) {
            image->setParent(back);
            image->setFixedSize(16, 16);
            content->addWidget(image);
        }
        label = ViewStyle::label(title, ViewStyle::hex("#9D9D9E"), 14, back);
        content->addWidget(label);
        content->addStretch();
        // Not part of the layout, so it can lie over the picture and the title. It is placed only
        // once, which is enough because the back view has a set size of 120 by 36.
        button = new QPushButton(back);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral("QPushButton{background:transparent;border:none;}"));
        button->setGeometry(back->rect());
        buttons->addWidget(back);
    };
    // Created before the call because actionView() receives the pointer itself; the label gets its
    // parent there.
    m_refreshImageView = new QLabel;
    actionView(m_refreshBack, m_refreshLabel, m_refreshBtn, QStringLiteral("刷新"), m_refreshImageView);
    actionView(m_accBack, m_accLabel, m_accBtn, QStringLiteral("加速"), nullptr);
    // The pointer's state is kept in a flag and not styled directly, since the look also depends
    // on whether the button is enabled.
    m_refreshBack->hoverStateChanged = [this](bool hovered) {
        m_refreshHover = hovered;
        restyleButtons();
    };
    m_accBack->hoverStateChanged = [this](bool hovered) {
        m_accHover = hovered;
        restyleButtons();
    };
    buttons->addSpacing(16);
    nodeColumn->addLayout(buttons);
    connect(m_refreshBtn, &QPushButton::clicked, this, &KVServerNodeChooseWindowController::refreshAction);
    connect(m_accBtn, &QPushButton::clicked, this, &KVServerNodeChooseWindowController::accAction);
    columns->addWidget(m_nodeGroupView, 1);

    // The history panel floats over the node group; the cover behind it closes it on a click.
    m_coverBtn = new QPushButton(m_bgView);
    m_coverBtn->setFlat(true);
    m_coverBtn->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
    m_coverBtn->hide();
    // The cover is visible only while the panel is, so the toggle in loadHistory() closes the
    // panel here.
    connect(m_coverBtn, &QPushButton::clicked, this, &KVServerNodeChooseWindowController::loadHistory);
    m_historyBgView = new QWidget(m_bgView);
    ViewStyle::setBox(m_historyBgView, ViewStyle::hex("#141414"), 16, 1, ViewStyle::hex("#FFFFFF", 0.1));
    m_historyList = new QVBoxLayout(m_historyBgView);
    m_historyList->setContentsMargins(8, 6, 8, 6);
    m_historyBgView->hide();
    // The panel hangs 10 under the history button, its left edge on the button's, one row high per
    // entry; the cover behind it fills the window's ground, so a click outside the panel closes it.
    OverlayPlacement::keep(
        m_historyBgView,
        [this](const QWidget& panel, const QWidget& button) {
            const QRect at = OverlayPlacement::hostRect(panel, button);
            // QRect::bottom() is the last row inside the rectangle, so 1 is added to reach its
            // edge before the gap of 10. The height is the two margins of 6 plus 36 for each
            // entry: three entries give 12 + 108 = 120, and an empty list keeps the height of one
            // row, 48.
            return QRect(at.x(), at.bottom() + 1 + 10, 220, 12 + 36 * std::max<int>(1, m_historyNodes.size()));
        },
        m_historyBg);
    OverlayPlacement::keep(m_coverBtn, &OverlayPlacement::fill);
    // The cover and the panel over it take the keyboard as the cover takes the pointer; Escape closes
    // the panel (and only the panel), as a click beside it does.
    m_coverBtn->setFocusPolicy(Qt::NoFocus);
    Keyboard::markCover(m_coverBtn, m_historyBgView);
    Keyboard::closeOnEscape(m_coverBtn, [this]() { m_coverBtn->click(); });
    Keyboard::closeOnEscape(m_historyBgView, [this]() { m_coverBtn->click(); });
    restyleButtons();
}

// Selects the zone given by the caller, else the stored one, else the first, and starts the first
// request. It has to run after the caller's choice has been put into the members.
void KVServerNodeChooseWindowController::windowDidLoad()
{
    if (!m_game.zone_info.isEmpty()) {
        const std::optional<GameZoneInfo> ref =
            m_selectedServer ? m_selectedServer : m_screens.app.dbManager.cachedZone(m_game.game_id);
        // Row 0 remains selected if the zone looked for is no longer in the game's list; the
        // second zone below falls back in the same way.
        m_selectedServerIndex = 0;
        if (ref) {
            for (int i = 0; i < m_game.zone_info.size(); ++i) {
                if (m_game.zone_info.at(i).acct_id == ref->acct_id) {
                    m_selectedServerIndex = i;
                    break;
                }
            }
        }
        GameZoneInfo& zone = m_game.zone_info[m_selectedServerIndex];
        zone.selectSecondIndex = 0;
        if (ref) {
            const qint64 choice = ref->selectedZone().acct_id;
            for (int i = 0; i < zone.second_zone.size(); ++i) {
                if (zone.second_zone.at(i).acct_id == choice) {
                    zone.selectSecondIndex = i;
                    break;
                }
            }
        }
        // Set directly and not through clickServer(), which would toggle the state, send a report
        // and treat the row as a user's click.
        zone.unfold = true;
        reloadServers();
        requestNodes();
    } else {
        // No zone to ask for: nothing loads, and the user may refresh (nothing to accelerate yet).
        m_refreshEnable = true;
        restyleButtons();
    }
    m_isAccing = m_screens.isAccelerating() && m_screens.acceleration.accingGameId() == m_game.game_id;
    if (const std::optional<GameZoneInfo> stored = m_screens.app.dbManager.cachedZone(m_game.game_id)) {
        // The chosen zone itself is kept, not its parent, because it is compared with
        // currentZoneId(), which gives the same level. These values count only while m_isAccing is
        // set.
        m_accingZone = stored->selectedZone();
        m_accingNode = m_screens.app.dbManager.cachedNode(m_accingZone->acct_id);
    }
    // Starts with the panel closed and finds out whether the selected zone has a history at all.
    showHistory(false);
}

// The id that node requests, stored nodes and the history are keyed by. It is empty when the game
// has no zones or the index lies outside them, and callers have to handle that.
std::optional<qint64> KVServerNodeChooseWindowController::currentZoneId() const
{
    if (m_selectedServerIndex < 0 || m_selectedServerIndex >= m_game.zone_info.size()) {
        return std::nullopt;
    }
    return m_game.zone_info.at(m_selectedServerIndex).selectedZone().acct_id;
}

void KVServerNodeChooseWindowController::requestNodes()
{
    m_nodesGate.drop(); // the list of the zone left is not shown
    // Switches both actions off before the list is emptied, so there is no moment in which the
    // user could accelerate with a node that is being removed.
    setLoading(true);
    // Row 0 will be the best ranked node, and stays selected unless handlePingResult() finds the
    // node the caller asked for.
    m_selectedNodeIndex = 0;
    m_nodes.clear();
    reloadNodes();
    m_noneNodesStack->hide();
    const std::optional<qint64> zoneId = currentZoneId();
    if (!zoneId) {
        // With the list already cleared, this leaves refresh enabled and accelerate disabled.
        setLoading(false);
        return;
    }
    QVariantMap parameters{{QStringLiteral("game_id"), m_game.game_id},
                           {QStringLiteral("zone_id"), *zoneId},
                           {QStringLiteral("acct_mode"), QStringLiteral("kvproxy")}};
    const QList<KVNodeInfoModel> history = m_screens.app.dbManager.nodeHistory(*zoneId);
    if (!history.isEmpty()) {
        // The first node of this zone's history goes along with the request; without a history the
        // parameter is left out.
        parameters.insert(QStringLiteral("node_ip"), history.first().public_ip);
    }
    // Shared by the request and by the callbacks of the probes, so it lasts as long as any of
    // them, even if the window is closed meanwhile.
    auto round = std::make_shared<ProbeRound>();
    round->ticket = m_nodesGate.ask();
    round->zoneId = *zoneId;
    QPointer<KVServerNodeChooseWindowController> guard(this);
    m_screens.app.network.request(
        HttpMethod::Get, m_screens.app.config.apiUrl(NodeAssignPath), parameters, {},
        [guard, round](const ApiResponse& response) {
            if (!guard || !round->ticket) {
                return; // the window is gone, or another request replaced this one
            }
            KVServerNodeChooseWindowController* self = guard.data();
            const QJsonObject body = Json::dictionaryValue(response.result);
            // Both a failed request and a negative status in the body count as failure. In the
            // second case the service's own message is shown, otherwise a general one.
            if (!response.success || Json::intValue(body.value(QStringLiteral("status"))) < 0) {
                self->setLoading(false);
                const QString text = response.success ? Json::stringValue(body.value(QStringLiteral("msg")))
                                                      : QStringLiteral("加载失败");
                WJToastView::show(text, {}, Qt::white, self->m_nodeGroupView, 2.0);
                self->m_noneNodesStack->show();
                return;
            }
            for (const QJsonValue& entry : Json::arrayValue(body.value(QStringLiteral("nodes")))) {
                round->nodes.append(KVNodeInfoModel::fromJson(entry));
            }
            const GameZoneInfo& zone = self->m_game.zone_info.at(self->m_selectedServerIndex);
            // Kept in the round so that each probe is evaluated with the flag of the zone it was
            // made for, whatever is selected later.
            round->zoneFlag = zone.selectedZone().zoneFlag;
            self->m_noneNodesStack->setVisible(round->nodes.isEmpty());
            if (round->nodes.isEmpty()) {
                // Loading has to end here, because without nodes no probe would ever finish the
                // round.
                self->setLoading(false);
                return;
            }
            self->startProbes(round);
        });
}

// Needs at least one node, since only a probe's result can end the loading state; the caller deals
// with an empty list itself.
void KVServerNodeChooseWindowController::startProbes(const std::shared_ptr<ProbeRound>& round)
{
    // Probes start 100 ms apart in list order rather than all at once.
    for (int i = 0; i < round->nodes.size(); ++i) {
        // With five nodes the probes start at 0, 100, 200, 300 and 400 ms. The window is the
        // timer's context, so timers still waiting are dropped when it is destroyed, and those of
        // a replaced round do nothing.
        QTimer::singleShot(i * 100, this, [this, round, i]() {
            if (round->ticket) {
                pingNode(round, i, 0);
            }
        });
    }
}

// Tries the node's ports in order until one answers or the last has failed. While the round is
// current, that port alone reports to handlePingResult(), so the node is counted once.
void KVServerNodeChooseWindowController::pingNode(const std::shared_ptr<ProbeRound>& round, int index, int portIndex)
{
    KVNodeInfoModel& node = round->nodes[index];
    if (node.ping_ports.isEmpty()) {
        // A node without ports cannot be probed. It gets a delay of 0 and is counted at once,
        // because otherwise the round would wait for it for ever.
        node.nodeDelay = 0;
        node.gameDelay.reset();
        handlePingResult(round);
        return;
    }
    const QList<qint64> ports = node.ping_ports;
    const qint64 port = ports.at(portIndex);
    QPointer<KVServerNodeChooseWindowController> guard(this);
    // One echo, 0.1 s apart from the (never sent) next one, a loss window of 4; the stop comes once
    // the echo has had its 1 s limit.
    const quint16 probePort = port >= 1 && port <= 65535 ? static_cast<quint16>(port) : 0;
    // A port outside 1 to 65535 is passed as 0, since a plain cast would wrap it onto another
    // port: 70000 would become 4464.
    WJUdpPingTool::startPing(
        node.public_ip, probePort, 1, 0.1, 4,
        [guard, round, index, portIndex, ports](double delay, qint64, double, const std::optional<QByteArray>& answer) {
            KVNodeInfoModel& probed = round->nodes[index];
            // A delay of 0 or less means that this port gave no answer. With three ports, a
            // failure at index 0 or 1 moves on to the next, while one at index 2 is accepted as
            // the node's result.
            if (delay <= 0 && portIndex + 1 < ports.size()) {
                // The empty delay also tells this port's closing callback below that the node is
                // not decided yet and must not be counted.
                probed.nodeDelay.reset(); // this port failed: the next one decides
                if (guard && round->ticket) {
                    guard->pingNode(round, index, portIndex + 1);
                }
                return;
            }
            // The answer's bytes are handed on only for a successful echo; a failed one is
            // evaluated without them.
            NodeRanking::applyPingResult(probed, delay, delay > 0 ? answer : std::nullopt, round->zoneFlag);
        },
        [guard, round, index]() {
            // A delay is present only if this port decided the node. A port that was passed over
            // left it empty, and the next port reports instead.
            if (guard && round->nodes.at(index).nodeDelay) {
                guard->handlePingResult(round);
            }
        });
}

void KVServerNodeChooseWindowController::handlePingResult(const std::shared_ptr<ProbeRound>& round)
{
    if (!round->ticket) {
        return; // an answer for a zone or a request the user has left
    }
    // Only the last node gets past this line: with three nodes the first two results return here,
    // and the third ranks them all. The list is therefore never shown half sorted.
    if (++round->answered < round->nodes.size()) {
        return;
    }
    const QList<KVNodeInfoModel> ranked = NodeRanking::rank(round->nodes);
    // Without a node given by the caller, the selection stays on row 0, the first in the ranking.
    if (m_selectedNode) {
        m_selectedNodeIndex = NodeRanking::preselectedIndex(ranked, m_selectedNode);
    }
    m_nodes = ranked;
    reloadNodes();
    // Comes after m_nodes is filled, because setLoading() enables accelerate only if the list has
    // entries.
    setLoading(false);
}

// Sets both enabled flags from the loading state and the current list, so m_nodes must already be
// up to date when loading ends.
void KVServerNodeChooseWindowController::setLoading(bool loading)
{
    m_loading = loading;
    updateHistoryButton(!loading);
    // The old indicator goes first in either case, so a request that replaces an unfinished one
    // starts with a fresh indicator.
    KVProgressHUD::dismissOver(m_nodeGroupView);
    if (loading) {
        KVProgressHUD::showLoading(QStringLiteral("获取中，请稍后"), m_nodeGroupView);
        m_refreshEnable = false;
        m_accEnable = false;
    } else {
        m_refreshEnable = true;
        m_accEnable = !m_nodes.isEmpty();
    }
    restyleButtons();
}

// Derives the whole look from the two hover flags and the two enabled flags. Code that changes one
// of them has to call this afterwards, or the views keep their old state.
void KVServerNodeChooseWindowController::restyleButtons()
{
    // A disabled button does not light up under the pointer, though its hover flag is still kept.
    // It lights up as soon as it is enabled with the pointer still on it.
    const bool refreshLit = m_refreshHover && m_refreshEnable;
    ViewStyle::setBox(m_refreshBack, ViewStyle::hex("#FFFFFF", 0.06), 8, 1,
                      refreshLit ? ViewStyle::hex("#34D178", 0.3) : ViewStyle::hex("#FFFFFF", 0.1));
    ViewStyle::setTextColor(m_refreshLabel, ViewStyle::hex(refreshLit ? "#34D178" : "#9D9D9E"));
    m_refreshImageView->setPixmap(
        Ui::pixmap(refreshLit ? QStringLiteral("kv_node_list_reload_hover") : QStringLiteral("kv_node_list_reload"),
                   QSize(16, 16)));
    Animations::fade(m_refreshBack, Animations::opacity(m_refreshBack), m_refreshEnable ? 1.0 : 0.3, 0);
    m_refreshBtn->setEnabled(m_refreshEnable);

    const bool accLit = m_accHover && m_accEnable;
    ViewStyle::setBox(m_accBack, ViewStyle::hex("#03B78E", accLit ? 1.0 : 0.8), 8);
    ViewStyle::setTextColor(m_accLabel, ViewStyle::hex("#FFFFFF", accLit ? 0.9 : 0.8));
    Animations::fade(m_accBack, Animations::opacity(m_accBack), m_accEnable ? 1.0 : 0.3, 0);
    m_accBtn->setEnabled(m_accEnable);
}

QWidget* KVServerNodeChooseWindowController::refreshBackView() const
{
    return m_refreshBack;
}

QWidget* KVServerNodeChooseWindowController::accBackView() const
{
    return m_accBack;
}

bool KVServerNodeChooseWindowController::noneNodesShown() const
{
    // isHidden() reports what was set on this view itself, so the answer is right even while the
    // window is not on screen, where isVisible() would be false.
    return !m_noneNodesStack->isHidden();
}

bool KVServerNodeChooseWindowController::historyShown() const
{
    return !m_historyBgView->isHidden();
}

bool KVServerNodeChooseWindowController::historyButtonEnabled() const
{
    return m_historyBtn->isEnabled();
}

// A click on the selected zone only folds or unfolds it. A click on another one also folds the old
// zone, closes the history and asks for the new zone's nodes.
void KVServerNodeChooseWindowController::clickServer(int row)
{
    if (row < 0 || row >= m_game.zone_info.size()) {
        return;
    }
    const int old = m_selectedServerIndex;
    // Changed before showHistory() and requestNodes(), since both find their zone through this
    // index.
    m_selectedServerIndex = row;
    GameZoneInfo& zone = m_game.zone_info[row];
    zone.unfold = !zone.unfold;
    if (row != old) {
        if (old >= 0 && old < m_game.zone_info.size()) {
            m_game.zone_info[old].unfold = false;
        }
        showHistory(false);
        if (zone.unfold || zone.second_zone.isEmpty()) {
            requestNodes();
        }
    }
    reloadServers();
    m_screens.app.reports.reportActionEvent(QStringLiteral("gamedetails_select_area_click"));
}

void KVServerNodeChooseWindowController::clickSecondServer(int row, int secondRow)
{
    if (row >= 0 && row < m_serverCells.size()) {
        // The choice goes through the cell, as a click would; the callback set in reloadServers()
        // is what then requests the nodes.
        m_serverCells.at(row)->selectSecond(secondRow);
    }
}

// Only moves the selection and redraws the rows; accelerating is a separate step that reads
// m_selectedNodeIndex.
void KVServerNodeChooseWindowController::clickNode(int row)
{
    if (row < 0 || row >= m_nodes.size()) {
        return;
    }
    m_selectedNodeIndex = row;
    reloadNodes();
    m_screens.app.reports.reportActionEvent(QStringLiteral("gamedetails_arealine_click"));
}

void KVServerNodeChooseWindowController::refreshAction()
{
    // A refresh is a complete new request: the row the user clicked is forgotten, and the
    // selection is worked out again from the new ranking.
    requestNodes();
}

void KVServerNodeChooseWindowController::accAction()
{
    if (!m_nodes.isEmpty()) {
        // Passing no node makes accelerate() take the selected row.
        accelerate(std::nullopt, true);
    }
}

// Opens or closes the panel and, in both cases, reads the history of the selected zone again. That
// is why changes of zone call it with false.
void KVServerNodeChooseWindowController::showHistory(bool show)
{
    const std::optional<qint64> zoneId = currentZoneId();
    const QList<KVNodeInfoModel> history =
        zoneId ? m_screens.app.dbManager.nodeHistory(*zoneId) : QList<KVNodeInfoModel>();
    // The entries are held only while the panel is open. clickHistory() looks its row up in them,
    // so a row number means nothing once the panel is closed.
    m_historyNodes = show ? history : QList<KVNodeInfoModel>();
    reloadHistory();
    m_historyBgView->setVisible(show);
    m_coverBtn->setVisible(show);
    if (show) {
        OverlayPlacement::update(m_historyBgView); // as many rows as entries
        // The order matters: the cover goes above the window's other views, then the panel above
        // the cover. The other way round the cover would take the clicks meant for the rows.
        m_coverBtn->raise();
        m_historyBgView->raise();
    }
    m_historyDownIcon->setPixmap(Ui::pixmap(
        show ? QStringLiteral("kv_node_history_up") : QStringLiteral("kv_node_history_down"), QSize(12, 12)));
    // Taken from the history just read and not from m_historyNodes, which is empty when closing
    // and would switch the button off for good.
    m_hasHistoryNodes = !history.isEmpty();
    updateHistoryButton(m_hasHistoryNodes);
}

void KVServerNodeChooseWindowController::updateHistoryButton(bool enabled)
{
    // The argument alone cannot enable the button: a zone without a history keeps it off even
    // after loading has ended.
    const bool on = enabled && m_hasHistoryNodes;
    m_historyBtn->setEnabled(on);
    m_historyBg->setWindowOpacity(on ? 1.0 : 0.5);
    m_historyBg->setProperty("alpha", on ? 1.0 : 0.5);
}

void KVServerNodeChooseWindowController::loadHistory()
{
    // A toggle shared by the history button, which opens the panel, and the cover, which closes
    // it.
    showHistory(m_historyBgView->isHidden());
}

void KVServerNodeChooseWindowController::clickHistory(int row)
{
    if (row >= 0 && row < m_historyNodes.size()) {
        // The node is passed explicitly because an earlier one need not be in the list now shown.
        accelerate(m_historyNodes.at(row), true);
    }
}

// Uses the given node, or the selected row when there is none. With checkAccing, a change of line
// during a running acceleration is first put to the user, and the confirmation calls this again
// with checkAccing false.
void KVServerNodeChooseWindowController::accelerate(const std::optional<KVNodeInfoModel>& given, bool checkAccing)
{
    if (!given && (m_selectedNodeIndex < 0 || m_selectedNodeIndex >= m_nodes.size())) {
        return;
    }
    const KVNodeInfoModel node = given ? *given : m_nodes.at(m_selectedNodeIndex);
    if (checkAccing && m_isAccing) {
        // If anything needed for the comparison is missing, the choice counts as different and the
        // user is asked. The same zone with the same node address goes on without a question.
        const bool differs = !m_accingZone || currentZoneId() != m_accingZone->acct_id || !m_accingNode ||
                             node.public_ip != m_accingNode->public_ip;
        if (differs) {
            QPointer<KVServerNodeChooseWindowController> guard(this);
            CVCustomerIconTitleAlertWindow::show(
                {}, QStringLiteral("icon_alertWindow_header_info"),
                QStringLiteral("正在加速中，切换线路将停止当前加速并重新加速，是否确认切换线路？"), true,
                {QStringLiteral("取消"), QStringLiteral("确定")},
                {CVCustomerIconTitleAlertWindow::ButtonType::normal,
                 CVCustomerIconTitleAlertWindow::ButtonType::highlight},
                true, {}, [guard, node]() {
                    // Runs on the next turn of the event loop, so the alert's own callback has
                    // returned before this window closes and calls out. The guard is tested again
                    // because the window may be gone by then.
                    QTimer::singleShot(0, guard, [guard, node]() {
                        if (guard) {
                            guard->accelerate(node, false);
                        }
                    });
                });
            return;
        }
    }
    if (m_selectedServerIndex < 0 || m_selectedServerIndex >= m_game.zone_info.size()) {
        return;
    }
    // Taken as a copy, since it is handed to the callback after close(), when the window is due to
    // be destroyed.
    const GameZoneInfo zone = m_game.zone_info.at(m_selectedServerIndex);
    const qint64 zoneId = zone.selectedZone().acct_id;
    // The job captures only values, so it does not depend on the window still existing when it
    // runs.
    m_screens.app.store.saveAsync([zoneId, node](QSqlDatabase& db) {
        return KVDBManager::addNodeHistory(zoneId, node, db, QDateTime::currentSecsSinceEpoch());
    });
    // Copied out before close() for the same reason as the zone. Calling it afterwards means that
    // whatever it opens does not have to compete with this application-modal window.
    const Callback callback = m_seletedCallBack;
    close();
    if (callback) {
        callback(zone, node);
    }
}

void KVServerNodeChooseWindowController::nodeDelayTip()
{
    GameServerNodeTipView::show(m_bgView, m_nodeTipBtn, QStringLiteral("电脑加速到前端节点的游戏延迟"));
}

void KVServerNodeChooseWindowController::gameDelayTip()
{
    GameServerNodeTipView::show(m_bgView, m_gameTipBtn, QStringLiteral("电脑加速到目标区服的游戏延迟"));
}

void KVServerNodeChooseWindowController::reloadServers()
{
    // The old cells are handed over and not deleted on the spot, because a click in one of them
    // can be what led to this call.
    Ui::dropLater(m_serverCells);
    for (int row = 0; row < m_game.zone_info.size(); ++row) {
        auto* cell = new KVServerItemCell;
        // The cell receives the address of a zone in m_game, so zone_info must not gain, lose or
        // move entries while cells exist.
        cell->configure(&m_game.zone_info[row]);
        cell->selectStatus = row == m_selectedServerIndex;
        cell->updateStyle();
        cell->clicked = [this, row]() { clickServer(row); };
        // Called when the second zone changes: the history and the nodes belong to the old choice,
        // so the panel closes and a new request starts before the rows are rebuilt.
        cell->updateSelectedCallback = [this]() {
            showHistory(false);
            requestNodes();
            reloadServers();
        };
        m_serverList->insertWidget(row, cell);
        m_serverCells.append(cell);
    }
}

void KVServerNodeChooseWindowController::reloadNodes()
{
    Ui::dropLater(m_nodeCells);
    const std::optional<qint64> zoneId = currentZoneId();
    for (int row = 0; row < m_nodes.size(); ++row) {
        const KVNodeInfoModel& node = m_nodes.at(row);
        auto* cell = new KVNodeItemCell;
        cell->configure(node);
        // A row is marked only if this game is being accelerated, the zone shown is the one in use
        // and the addresses match. The same node listed under another zone stays unmarked.
        const bool accing = m_isAccing && m_accingZone && zoneId == m_accingZone->acct_id && m_accingNode &&
                            node.public_ip == m_accingNode->public_ip;
        cell->accingBg()->setVisible(accing);
        cell->selectStatus = row == m_selectedNodeIndex;
        // The selected row keeps the hover look even when the pointer is elsewhere.
        cell->isHover = row == m_selectedNodeIndex;
        cell->updateStyle();
        auto* click = new QPushButton(cell);
        click->setFlat(true);
        click->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
        // Wider than the row needs, so it covers the row at whatever width the column has; a child
        // is clipped to its parent, so the excess does not show.
        click->setGeometry(0, 0, 2000, 46);
        connect(click, &QPushButton::clicked, this, [this, row]() { clickNode(row); });
        m_nodeList->insertWidget(row, cell);
        m_nodeCells.append(cell);
    }
}

void KVServerNodeChooseWindowController::reloadHistory()
{
    // takeAt() passes ownership of the layout item to the caller, so the item is deleted here. Its
    // widget is a separate object and is dealt with on its own.
    while (QLayoutItem* item = m_historyList->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hidden at once because deleteLater() waits for the event loop, and until then the
            // old row would still be seen among the new ones.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (int row = 0; row < m_historyNodes.size(); ++row) {
        auto* cell = new KVHistroyNodeCell(m_historyBgView);
        cell->configure(m_historyNodes.at(row));
        cell->clicked = [this, row]() { clickHistory(row); };
        // No stretch follows the rows, unlike in the other lists, because the panel's height is
        // computed from the number of entries.
        m_historyList->addWidget(cell);
    }
}
