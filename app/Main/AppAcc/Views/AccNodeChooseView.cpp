// See AccNodeChooseView.h.
#include "AccNodeChooseView.h"

#include "Acceleration/WJUdpPing.h"
#include "Common/CVCustomerIconTitleAlertWindow.h"
#include "Common/CVHoverButton.h"
#include "Common/KVProgressHUD.h"
#include "Common/OverlayScroller.h"
#include "Common/UiHelpers.h"
#include "Common/WJToastView.h"
#include "Main/GameAcc/Views/ViewStyle.h"
#include "Main/GameAccDetail/GameScreens.h"
#include "Network/JsonValue.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

// Runs the node panel from loading to choice. A new showing drops the answers still on their way,
// empties the list and asks for the areas, which buildRows turns into rows. Clicks enter through
// handleSelection: opening an area fetches its nodes, probes them for a fixed time and inserts
// them sorted below it, while a click on a node or the automatic row becomes the choice told to
// the host. The shared row objects in m_dataSource hold the state and the views merely show it, so
// a change to the list or to a row's flags needs a reload() afterwards.
AccNodeChooseView::AccNodeChooseView(GameScreens& screens, QWidget* parent) : SlideInPanel(parent), m_screens(screens)
{
    m_contentBackView = addContentBox(420);
    // The list fills the box and takes its clicks, on its gaps and below its last row too: only a
    // click beside the box closes this panel.
    emptyBoxCloses = false;
    auto* column = new QVBoxLayout(m_contentBackView);
    column->setContentsMargins(0, 12, 0, 0);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 12, 0);
    top->addStretch();
    top->addWidget(addCloseButton(m_contentBackView));
    column->addLayout(top);
    // The list is clear where it has no rows: the panel's grey shows through.
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    // Stays last in the layout: reload() inserts the rows in front of it, so a short list keeps to
    // the top.
    m_rows->addStretch();
    auto* scroll = new QScrollArea(m_contentBackView);
    m_scroll = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    OverlayScroller::attach(scroll);
    scroll->setWidget(list);
    list->setAutoFillBackground(false); // setWidget fills it
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
    m_loadErrorView = new QWidget(m_contentBackView);
    auto* error = new QVBoxLayout(m_loadErrorView);
    error->setSpacing(16);
    error->addWidget(ViewStyle::label(QStringLiteral("加载失败"), ViewStyle::hex("#FFFFFF", 0.6), 14), 0,
                     Qt::AlignCenter);
    auto* retry = new KVHoverButton(m_loadErrorView);
    retry->setText(QStringLiteral("重新获取"));
    retry->setFixedSize(96, 32);
    retry->setCornerRadius(6);
    retry->setBackgroundColor(QColor(15, 186, 129, 222));
    retry->setCursor(Qt::PointingHandCursor);
    QFont retryFont = retry->font();
    retryFont.setPixelSize(13);
    retry->setFont(retryFont);
    connect(retry, &QPushButton::clicked, this, &AccNodeChooseView::reGetServerAction);
    error->addWidget(retry, 0, Qt::AlignCenter);
    m_loadErrorView->hide();
    column->addWidget(m_loadErrorView, 1, Qt::AlignCenter);
    hide();
}

void AccNodeChooseView::show(QWidget* host)
{
    if (!slideIn(host)) {
        return;
    }
    // A new showing: the lists still on their way for the one before are not shown.
    m_areasGate.drop();
    m_nodesGate.drop();
    setLoadErrorShown(false);
    requestAreaList();
    // The opened area belongs to the rows of the earlier showing. If it stayed set, selectNode
    // could give a node the area of a row that is no longer listed.
    m_selectedItem.reset();
    m_dataSource.clear();
    reload();
}

bool AccNodeChooseView::loadErrorShown() const
{
    // isHidden() reads the view's own flag, so the answer holds even while the panel itself is off
    // the screen, where isVisible() would be false.
    return !m_loadErrorView->isHidden();
}

// Retries within the same showing. The list was emptied by show() and a failed answer adds no
// rows, so there is nothing to clear here.
void AccNodeChooseView::reGetServerAction()
{
    setLoadErrorShown(false);
    requestAreaList();
}

void AccNodeChooseView::setLoadErrorShown(bool shown)
{
    // The error stands alone in the box, in the middle; the (empty) list steps aside.
    m_loadErrorView->setVisible(shown);
    m_scroll->setVisible(!shown);
}

void AccNodeChooseView::requestAreaList()
{
    KVProgressHUD::showLoading(QStringLiteral("加载中"), m_contentBackView);
    const AnswerGate::Ticket ticket = m_areasGate.ask();
    m_screens.app.network.request(
        HttpMethod::Get, m_screens.app.config.apiUrl(QStringLiteral("/api/common_bll/v1/game_zone_list")),
        {{QStringLiteral("client_type"), 60}}, {}, [this, ticket](const ApiResponse& response) {
            // Tested before anything else: a stale answer must not take away the loading sign of
            // the newer request or touch its rows.
            if (!ticket) {
                return;
            }
            KVProgressHUD::dismissOver(m_contentBackView);
            if (!response.success) {
                setLoadErrorShown(true);
                return;
            }
            buildRows(AccAreaListInfoModel::fromJson(response.result));
        });
}

// Puts the automatic row first and then the areas, with a default-made wrapper after each. Two
// areas A and B give six rows: automatic, wrapper, A, wrapper, B, wrapper. The first recommended
// area moves to the front; the others keep the order of the answer.
void AccNodeChooseView::buildRows(const AccAreaListInfoModel& list)
{
    using Type = NodeListWrapperModel::ListCellType;
    QList<AccAreaInfo> areas = list.gameServerList;
    const auto recommended =
        std::find_if(areas.begin(), areas.end(), [](const AccAreaInfo& a) { return a.isRecommend; });
    if (recommended != areas.end()) {
        // Copied before the erase, which makes the iterator invalid.
        const AccAreaInfo first = *recommended;
        areas.erase(recommended);
        areas.prepend(first);
    }
    m_dataSource.clear();
    auto autoRow = std::make_shared<NodeListWrapperModel>();
    autoRow->type = Type::autoServer;
    // Marked when there is a node in use that the user did not pick. With no such node the row
    // starts unmarked.
    autoRow->isSelected = m_screens.accingAppNode() && !m_screens.accingAppNode()->isUserSelectedNode;
    m_dataSource.append(autoRow);
    m_dataSource.append(std::make_shared<NodeListWrapperModel>());
    for (const AccAreaInfo& area : areas) {
        auto server = std::make_shared<NodeListWrapperModel>();
        server->type = Type::server;
        server->serverInfo = area;
        m_dataSource.append(server);
        m_dataSource.append(std::make_shared<NodeListWrapperModel>());
    }
    reload();
}

// Nodes already cached on the row are shown at once, without a request or new probes, even when
// the cached list is empty. The cache lives on the row object, and buildRows makes new ones, so it
// does not outlast the list it belongs to.
void AccNodeChooseView::requestNodeList(const NodeRow& row)
{
    if (row->nodesArr) {
        showNodes(*row->nodesArr, row);
        return;
    }
    const AccAreaInfo area = row->serverInfo.value_or(AccAreaInfo());
    QPointer<AccNodeChooseView> guard(this);
    // Each answer fills the row it was asked for, during the showing it was asked in.
    const AnswerGate::Ticket ticket = m_nodesGate.current();
    m_screens.app.network.request(
        HttpMethod::Get, m_screens.app.config.nodeHost + QStringLiteral("/api/client/get_support_node"),
        {{QStringLiteral("acct_mode"), QStringLiteral("kvproxy")},
         {QStringLiteral("game_id"), area.gameId},
         {QStringLiteral("acct_area"), area.areaNameEn},
         {QStringLiteral("node_ip"), QString()},
         {QStringLiteral("client_type"), 60},
         {QStringLiteral("app_type"), QStringLiteral("ios")}},
        {}, [guard, row, ticket](const ApiResponse& response) {
            if (!guard || !ticket) {
                return; // a list for a showing that has ended
            }
            if (!response.success) {
                // Clearing the flag lets the row take clicks again. nodesArr is still unset, so
                // the next click sends a new request.
                row->loading = false;
                guard->reload();
                WJToastView::show(QStringLiteral("获取加速分区失败，请重新获取"),
                                  QStringLiteral("icon_common_error_red"), QColor(255, 91, 91, 153),
                                  guard->m_contentBackView, 2.0);
                return;
            }
            const QJsonObject data =
                Json::dictionaryValue(Json::dictionaryValue(response.result).value(QStringLiteral("data")));
            QList<AccNodeDetailModel> nodes;
            for (const QJsonValue& entry : Json::arrayValue(data.value(QStringLiteral("nodes")))) {
                nodes.append(AccNodeDetailModel::fromJson(entry));
            }
            // An answer without nodes takes this way too: after the probe time the area opens with
            // no rows below it.
            guard->probeNodes(nodes, [guard, row, ticket](const QList<AccNodeDetailModel>& sorted) {
                // Tested a second time because the probe time has passed since the answer, and the
                // panel may have been destroyed or shown anew meanwhile.
                if (guard && ticket) {
                    guard->showNodes(sorted, row);
                }
            });
        });
}

// Starts the probes of the nodes together and calls done once, when the time is up, whether or not
// they have answered. A node without an answer keeps the delay it came with.
void AccNodeChooseView::probeNodes(const QList<AccNodeDetailModel>& nodes,
                                   std::function<void(const QList<AccNodeDetailModel>&)> done)
{
    // Shared with the probe callbacks, so one that reports after the time is up still has a list
    // to write to; done has received a sorted copy by then. The list never changes its length,
    // which keeps the captured index valid.
    auto probed = std::make_shared<QList<AccNodeDetailModel>>(nodes);
    for (int i = 0; i < probed->size(); ++i) {
        const AccNodeDetailModel& node = probed->at(i);
        // A port outside 1..65535 reaches no node: its probes are lost.
        const quint16 port = node.udpingPort >= 1 && node.udpingPort <= 65535 ? quint16(node.udpingPort) : 0;
        WJUdpPingTool::startPing(
            node.sip, port, 2, 0.1, 1, [probed, i](double roundTrip, qint64 nodeOwn, double loss, const auto&) {
                qDebug().noquote() << QStringLiteral("延时%1:%2 丢包%3").arg(roundTrip).arg(nodeOwn).arg(loss);
                AccNodeDetailModel& target = (*probed)[i];
                // The first result above zero stays. A reported round trip of 45.5 with a nodeOwn
                // of 12 gives 57.5, and later reports for this node change nothing; a sum of zero
                // or less leaves the place open for the next one.
                if (!target.delay || *target.delay <= 0) {
                    target.delay = roundTrip + static_cast<double>(nodeOwn);
                }
            });
    }
    // With this as the context object the timer's call is dropped if the panel is destroyed first.
    QTimer::singleShot(m_probeWindowMs, this, [probed, done]() { done(sortedByDelay(*probed)); });
}

// Delays of none, 80, 0 and 1200 come out as 80, none, 0, 1200: the two unmeasured nodes count as
// 1000 and so stand before the slow one.
QList<AccNodeDetailModel> AccNodeChooseView::sortedByDelay(const QList<AccNodeDetailModel>& nodes)
{
    QList<AccNodeDetailModel> sorted = nodes;
    const auto key = [](const AccNodeDetailModel& node) {
        return !node.delay || *node.delay <= 0 ? 1000.0 : *node.delay;
    };
    // The sort must be stable, as unmeasured nodes share one key and would otherwise lose their
    // order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&key](const AccNodeDetailModel& a, const AccNodeDetailModel& b) { return key(a) < key(b); });
    return sorted;
}

// One area is open at a time, so taking out the node rows wherever they stand closes it. The
// area's own mark and the reload() are left to the caller.
void AccNodeChooseView::removeNodeRows()
{
    m_dataSource.removeIf([](const NodeRow& row) { return row->type == NodeListWrapperModel::ListCellType::node; });
}

// Opens the area: caches the nodes on the row, closes the area open before and inserts a row for
// each node. Both the cached and the freshly probed lists end here, so this is also where loading
// is cleared after success.
void AccNodeChooseView::showNodes(const QList<AccNodeDetailModel>& nodes, const NodeRow& row)
{
    row->nodesArr = nodes;
    row->loading = false;
    const int at = static_cast<int>(m_dataSource.indexOf(row));
    if (at < 0) {
        return; // the row is no longer shown: its nodes stay cached on it, the list is left alone
    }
    if (m_selectedItem) {
        m_selectedItem->isSelected = false;
    }
    removeNodeRows();
    row->isSelected = true;
    m_selectedItem = row;
    const std::optional<AccNodeDetailModel>& accing = m_screens.accingAppNode();
    QList<NodeRow> nodeRows;
    for (const AccNodeDetailModel& node : nodes) {
        auto nodeRow = std::make_shared<NodeListWrapperModel>();
        nodeRow->type = NodeListWrapperModel::ListCellType::node;
        nodeRow->nodeInfo = node;
        // An equal sid is not enough: the node must have been picked by the user and its area must
        // match, so the same sid listed under another area stays unmarked.
        nodeRow->isSelected = accing && accing->isUserSelectedNode && accing->sid == node.sid && row->serverInfo &&
                              row->serverInfo->areaNameEn == accing->areaListModel.areaNameEn;
        if (nodeRow->isSelected) {
            m_selectedNode = nodeRow; // the pre-marked row is the current choice
        }
        nodeRows.append(nodeRow);
    }
    // Looked up again because removeNodeRows may have moved the row. If A at 2 had two nodes open
    // and B stood at 6, B is now at 4 and its nodes go in from 5.
    const int insertAt = static_cast<int>(m_dataSource.indexOf(row)) + 1;
    for (int i = 0; i < nodeRows.size(); ++i) {
        m_dataSource.insert(insertAt + i, nodeRows.at(i));
    }
    reload();
}

void AccNodeChooseView::handleSelection(int index)
{
    using Type = NodeListWrapperModel::ListCellType;
    if (index < 0 || index >= m_dataSource.size()) {
        return;
    }
    const NodeRow row = m_dataSource.at(index);
    switch (row->type) {
    case Type::server:
        qDebug().noquote() << QStringLiteral("选中====") + row->serverInfo.value_or(AccAreaInfo()).areaNameCn;
        // A click during loading is dropped, so an area has no second request running beside the
        // first.
        if (row->loading) {
            return;
        }
        if (row->isSelected) {
            // Closes the open area. Its nodes stay cached on the row, so opening it again needs no
            // network.
            removeNodeRows();
            row->isSelected = false;
            if (m_selectedItem == row) {
                m_selectedItem.reset();
            }
        } else {
            // Set before the call, because with cached nodes showNodes runs inside it and clears
            // the flag. Set afterwards, it would leave the row loading for good and deaf to
            // clicks.
            row->loading = true;
            requestNodeList(row);
        }
        reload();
        return;
    case Type::spacing:
        return;
    case Type::node:
    case Type::autoServer: {
        const bool isNode = row->type == Type::node;
        // With no acceleration running there is nothing to interrupt, so the choice is taken
        // without a question, and a click on a marked row is told to the host again.
        if (!m_screens.isAppAccelerating()) {
            isNode ? selectNode(row) : selectAutoServer(row);
            return;
        }
        // The line in use was clicked: the panel closes and the host is not called.
        if (row->isSelected) {
            dismiss();
            return;
        }
        QPointer<AccNodeChooseView> guard(this);
        // Both answers hold the guard, and the second also holds the row through its shared
        // pointer, so the row outlives a rebuilt list. Declining just redraws; no mark has been
        // changed yet.
        CVCustomerIconTitleAlertWindow::show(
            {}, QStringLiteral("icon_alertWindow_header_info"),
            QStringLiteral("检测到当前加速已生效，切换线路将重新尝试"), true,
            {QStringLiteral("取消"), QStringLiteral("确定")},
            {CVCustomerIconTitleAlertWindow::ButtonType::highlight, CVCustomerIconTitleAlertWindow::ButtonType::normal},
            false,
            [guard]() {
                if (guard) {
                    guard->reload();
                }
            },
            [guard, row, isNode]() {
                if (guard) {
                    isNode ? guard->selectNode(row) : guard->selectAutoServer(row);
                }
            });
        return;
    }
    }
}

// Expects a node row with its nodeInfo set, since it is dereferenced without a test.
void AccNodeChooseView::selectNode(const NodeRow& row)
{
    row->isSelected = true;
    // The comparison keeps a second click on the same row from clearing the mark set just above.
    if (m_selectedNode && m_selectedNode != row) {
        m_selectedNode->isSelected = false;
    }
    m_selectedNode = row;
    reload();
    if (m_selectedItem && m_selectedItem->serverInfo) {
        // Done before the callback so that the host receives the node together with its area.
        // showNodes later compares this area with the row's when it looks for the node in use.
        row->nodeInfo->areaListModel = *m_selectedItem->serverInfo;
    }
    if (nodeSelctedCallBack) {
        nodeSelctedCallBack(row->nodeInfo);
    }
    dismiss();
}

void AccNodeChooseView::selectAutoServer(const NodeRow& row)
{
    row->isSelected = true;
    reload();
    if (nodeSelctedCallBack) {
        nodeSelctedCallBack(std::nullopt);
    }
    dismiss();
}

void AccNodeChooseView::reload()
{
    // Every row keeps its view, so a spinner that turns goes on turning; a new row takes a view of
    // its kind left over by a row that has gone, or a new one.
    QList<AccServerNodeListCellView*> spare;
    QList<AccServerNodeListCellView*> views;
    // Sorts the present views into those whose row is still listed and those free for another row.
    for (AccServerNodeListCellView* view : std::as_const(m_rowViews)) {
        (m_dataSource.contains(view->item()) ? views : spare).append(view);
    }
    QList<AccServerNodeListCellView*> ordered;
    for (int i = 0; i < m_dataSource.size(); ++i) {
        const NodeRow& row = m_dataSource.at(i);
        auto own = std::find_if(views.begin(), views.end(),
                                [&row](AccServerNodeListCellView* view) { return view->item() == row; });
        AccServerNodeListCellView* view = nullptr;
        if (own != views.end()) {
            view = *own;
            views.erase(own);
        } else if (auto reused = std::find_if(
                       spare.begin(), spare.end(),
                       [&row](AccServerNodeListCellView* spareView) { return spareView->type() == row->type; });
                   reused != spare.end()) {
            view = *reused;
            spare.erase(reused);
        } else {
            view = new AccServerNodeListCellView(m_screens, row);
        }
        view->configure(row);
        // The row is captured, not its index, which shifts when nodes are inserted or removed. A
        // row no longer listed gives -1, which handleSelection ignores.
        const NodeRow target = row;
        view->clicked = [this, target]() { handleSelection(static_cast<int>(m_dataSource.indexOf(target))); };
        // Taking the view out and putting it in at i makes the layout follow m_dataSource; after
        // each pass the first i + 1 places are right.
        m_rows->removeWidget(view);
        m_rows->insertWidget(i, view);
        view->show();
        ordered.append(view);
    }
    spare.append(views);
    Ui::dropLater(spare);
    m_rowViews = ordered;
}
