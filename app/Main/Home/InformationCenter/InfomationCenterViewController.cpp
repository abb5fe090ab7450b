// See InfomationCenterViewController.h.
#include "InfomationCenterViewController.h"

#include "AppContext.h"
#include "Common/AppImages.h"
#include "Common/BaseWebViewController.h"
#include "Common/HexColor.h"
#include "Common/HoverStyleButton.h"
#include "Common/KVProgressHUD.h"
#include "Common/LeftClick.h"
#include "Common/LoadFailViews.h"
#include "Common/OverlayPlacement.h"
#include "Common/OverlayScroller.h"
#include "Common/PageBackdrop.h"
#include "Common/PageCloseButton.h"
#include "InformationCenterCellContent.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

// Parsed once and shared by the close button, the page's background and the painted surround, so
// that the three match.
const QColor& viewColor()
{
    static const QColor color = Ui::fromHex(QStringLiteral("#1B1E1F"));
    return color;
}

// The name is also the selector in the style sheet, so the background applies to this widget and
// not to the labels in it. WA_StyledBackground is needed for a plain QWidget to paint it. The
// equal stretches above and below keep picture and text in the middle.
QWidget* noDataView(QWidget* parent, const QString& name, const QString& style)
{
    auto* view = new QWidget(parent);
    view->setObjectName(name);
    view->setAttribute(Qt::WA_StyledBackground);
    view->setStyleSheet(QStringLiteral("#%1 { %2 }").arg(name, style));
    auto* image = new QLabel(view);
    image->setPixmap(Ui::pixmap(QStringLiteral("icon_common_no_data"), QSize(80, 80)));
    auto* text = new QLabel(QStringLiteral("暂无消息"), view);
    text->setStyleSheet(QStringLiteral("color: rgba(223,236,253,0.38); font-size: 12px;"));
    auto* layout = new QVBoxLayout(view);
    layout->addStretch();
    layout->addWidget(image, 0, Qt::AlignHCenter);
    layout->addWidget(text, 0, Qt::AlignHCenter);
    layout->addStretch();
    return view;
}

} // namespace

// Makes the child widgets first, because setupUI() places and connects them. No notices are asked
// for here; that takes a call of requestNotices().
InfomationCenterViewController::InfomationCenterViewController(AppContext& context, QWidget* parent)
    : QWidget(parent), m_ctx(context), m_closeButton(new PageCloseButton(viewColor(), this)),
      m_infoListTableView(new QListWidget(this)),
      m_leftNoDataView(noDataView(this, QStringLiteral("leftNoDataView"), QStringLiteral("background: transparent;"))),
      m_rightNoDataView(
          noDataView(this, QStringLiteral("rightNoDataView"), QStringLiteral("background: rgba(250,250,250,0.08);"))),
      m_netErrorView(new CommonNetErrorView(this))
{
    setObjectName(QStringLiteral("InfomationCenterViewController"));
    setupUI();
}

InfomationCenterViewController::~InfomationCenterViewController()
{
    // As a child, the error view is deleted by QWidget; only without a parent does it have to be
    // deleted here. The pointer is null if it has gone already.
    if (m_netErrorView && !m_netErrorView->parent()) {
        delete m_netErrorView.data(); // taken out by its reload button and not yet put back
    }
}

// Makes the page pane on the first call and returns the same one afterwards, so changing the
// message only loads another address. Its geometry comes from the view's size at that moment: at
// 726 by 484 it starts at 240 and is 486 wide.
BaseWebViewController* InfomationCenterViewController::infoContentWebViewController()
{
    if (!m_webVC) {
        m_webVC = new BaseWebViewController(m_ctx, BaseWebViewSourceType::common, QString(), this);
        m_webVC->setGeometry(240, 0, width() - 240, height());
        // Until a page has drawn, the pane shows the page's background: the view's own colour.
        m_webVC->webView()->page()->setBackgroundColor(viewColor());
    }
    return m_webVC;
}

void InfomationCenterViewController::setupUI()
{
    // Must come before infoContentWebViewController() below, which measures the pane from this
    // size.
    resize(726, 484);
    auto* title = new QLabel(QStringLiteral("消息中心"), this);
    title->setStyleSheet(QStringLiteral("color: white; font-size: 16px; font-weight: 600;"));
    title->setGeometry(24, 16, 200, 28);
    m_infoListTableView->setObjectName(QStringLiteral("infoListTableView"));
    // The height is 484 - 56 - 12 = 416, which holds six rows of 60 and 56 points of a seventh;
    // hence the scrolling by the point.
    m_infoListTableView->setGeometry(0, 56, 240, 484 - 56 - 12);
    m_infoListTableView->setFrameShape(QFrame::NoFrame);
    // Scrolled by the point, so that at its end the last row stands on the list's bottom edge.
    m_infoListTableView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    Ui::chooseRowsByLeftClick(m_infoListTableView);
    OverlayScroller::attach(m_infoListTableView);
    m_infoListTableView->setStyleSheet(QStringLiteral("QListWidget { background: transparent; outline: none; } "
                                                      "QListWidget::item, QListWidget::item:selected { background: "
                                                      "transparent; }"));
    // This signal comes for changes made by code as well as for clicks, which is why reloadData()
    // blocks it.
    connect(m_infoListTableView, &QListWidget::currentRowChanged, this,
            &InfomationCenterViewController::applySelection);
    m_leftNoDataView->setGeometry(m_infoListTableView->geometry());
    m_rightNoDataView->setGeometry(240, 0, 726 - 240, 484);
    OverlayPlacement::keep(m_netErrorView, &OverlayPlacement::fill); // over the whole view, at any size
    m_closeButton->move(726 - PageCloseButton::Side - 12, 12);       // over the message page
    // Closes the whole window this view stands in, not just the view.
    connect(m_closeButton, &QPushButton::clicked, this, [this]() { window()->close(); });
    infoContentWebViewController();
    m_closeButton->raise(); // above the page pane
    // The error view can be outside this view's tree when its button is used, so its block checks
    // that the view still exists.
    QPointer<InfomationCenterViewController> self(this);
    m_netErrorView->refreshBlock = [self]() {
        if (self) {
            self->requestNotices();
        }
    };
}

QString InfomationCenterViewController::pageAddress(const QString& messageId) const
{
    return m_ctx.config.webUrl(QStringLiteral("/mac")) + QStringLiteral("/notice?id=") + messageId;
}

void InfomationCenterViewController::paintEvent(QPaintEvent* /*event*/)
{
    // The view is painted around the page pane, not under it (see PageBackdrop.h).
    Ui::fillAroundPage(this, viewColor(), 12, m_webVC);
}

// The one place that decides what is visible: list shows the messages and the page pane, empty the
// two "暂无消息" views, error the error view, and loading none of these, only the progress display.
void InfomationCenterViewController::setDisplayState(DisplayState state)
{
    m_state = state;
    if (state == DisplayState::error && m_netErrorView) {
        // The error view may have been taken out by its reload button. Setting a parent hides a
        // widget, so this must come before setVisible() below.
        if (m_netErrorView->parent() != this) {
            m_netErrorView->setParent(this);
        }
        m_netErrorView->raise();
    }
    if (m_netErrorView) {
        m_netErrorView->setVisible(state == DisplayState::error);
    }
    infoContentWebViewController()->setVisible(state == DisplayState::list);
    m_infoListTableView->setVisible(state == DisplayState::list);
    m_leftNoDataView->setVisible(state == DisplayState::empty);
    m_rightNoDataView->setVisible(state == DisplayState::empty);
    // Has to follow the raising of the error view, which would otherwise cover the button.
    m_closeButton->raise();
    update(); // the background goes around the page pane only while the pane shows
    if (state == DisplayState::loading) {
        KVProgressHUD::showLoading(QStringLiteral("加载中"), this);
    } else {
        KVProgressHUD::dismissOver(this);
    }
}

// Selects the first row ahead of the answer, so that the reload in handleNoticesAnswer() opens the
// first message. It also serves as the error view's reload.
void InfomationCenterViewController::requestNotices()
{
    m_selectedItemIndex = 0;
    reloadData();
    setDisplayState(DisplayState::loading);
    // A new ticket outdates the one before, so of two quick requests only the later is answered.
    // The callback's bare this relies on the ticket no longer being current once the view has
    // gone.
    InfomationCenterModel::request(m_ctx, m_noticesGate.ask(),
                                   [this](const ApiResponse& answer) { handleNoticesAnswer(answer); });
}

void InfomationCenterViewController::handleNoticesAnswer(const ApiResponse& answer)
{
    if (!answer.success) {
        // The messages of an earlier answer stay in the array, hidden behind the error view.
        setDisplayState(DisplayState::error);
        return;
    }
    QList<InfomationCenterModel> messages = InfomationCenterModel::listFromAnswer(answer.result);
    for (InfomationCenterModel& message : messages) {
        // The answer does not carry the read state; it must be filled in before reloadData()
        // builds the cells from it.
        message.is_read = m_ctx.dbManager.isMessageRead(message.message_id);
    }
    m_infomationDataArray = messages;
    setDisplayState(messages.isEmpty() ? DisplayState::empty : DisplayState::list);
    // Also needed for an empty answer, to remove the rows of the one before.
    reloadData();
}

// The row is -1 when the list has no current row; then no cell is built as selected.
void InfomationCenterViewController::applySelection(int row)
{
    m_selectedItemIndex = row;
    reloadData();
}

void InfomationCenterViewController::reloadData()
{
    // clear() and setCurrentRow() would both emit currentRowChanged, which leads through
    // applySelection() back into this method and would overwrite the selection with -1. The block
    // lasts until the method ends.
    const QSignalBlocker block(m_infoListTableView);
    m_infoListTableView->clear();
    for (int row = 0; row < m_infomationDataArray.size(); ++row) {
        auto* item = new QListWidgetItem(m_infoListTableView);
        // The item takes its height from this hint, not from the widget laid over it.
        item->setSizeHint(QSize(240, 60));
        m_infoListTableView->setItemWidget(item, messageCell(row));
    }
    // The index may be 0 with no messages, -1, or beyond the end of a shorter new list; in these
    // cases no row becomes current.
    if (m_selectedItemIndex && *m_selectedItemIndex >= 0 && *m_selectedItemIndex < m_infomationDataArray.size()) {
        m_infoListTableView->setCurrentRow(*m_selectedItemIndex);
    }
}

// Building the selected cell does more than draw it: it marks the message as read, stores that,
// and loads its page. Every reloadData() therefore repeats this for the selected row, and for no
// other.
QWidget* InfomationCenterViewController::messageCell(int row)
{
    auto* cell = new InformationCenterCellContent();
    const bool selected = m_selectedItemIndex && *m_selectedItemIndex == row;
    cell->contentIsSelected = selected;
    // A reference, so that is_read is changed in the array itself and the message still counts as
    // read when another row is selected.
    InfomationCenterModel& message = m_infomationDataArray[row];
    if (selected) {
        message.is_read = true;
        // Copied, because the save runs later, when the array may already hold other messages.
        const QString id = message.message_id;
        // Announced once the read state is stored, so that observers that read it see it.
        NotificationCenter* center = &m_ctx.center;
        // The callbacks hold the id and the app's notification centre but not this view, so the
        // notification does not depend on the view still being open.
        m_ctx.store.saveAsync([id](QSqlDatabase& db) { return KVDBManager::markMessageRead(id, db); },
                              [center](bool, const QString&) {
                                  center->post(QStringLiteral("kInformationReadStateChangeNotification"));
                              });
    }
    // Comes after the marking above, so that the selected cell is already shown as read.
    cell->configure(message);
    if (selected) {
        infoContentWebViewController()->loadUrl(pageAddress(message.message_id));
    }
    return cell;
}
