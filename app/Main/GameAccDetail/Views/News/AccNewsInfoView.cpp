// See AccNewsInfoView.h.
#include "AccNewsInfoView.h"

#include "Common/AppImages.h"
#include "Common/ImageViews.h"
#include "Common/KVRouterManager.h"
#include "Common/RowListView.h"
#include "Common/UiHelpers.h"
#include "Main/GameAcc/Views/ViewStyle.h"
#include "Main/GameAccDetail/Views/GameImageLoader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

// Shows news entries as clickable rows and reports what happens to them. The list makes one row
// per entry; the row keeps its entry in info and hands it to clickBlock, through which the list
// follows the redirect and then reports the click. Rows coming into view are reported by way of
// the scroll view's rowShown. reportEvent is optional and looked up at each event, so it may be
// set after the rows are filled.
AccNewsItemView::AccNewsItemView(AppContext& app, QWidget* parent) : QWidget(parent), m_app(app)
{
    setFixedHeight(AccNewsInfoView::RowHeight);
    m_icon = new AspectFillLabel(this);
    m_icon->setFixedSize(16, 16);
    m_title = ViewStyle::elidedLabel({}, ViewStyle::hex("#FFFFFF", 0.8), 14, this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 0, 5, 0);
    row->setSpacing(4);
    row->addWidget(m_icon);
    row->addWidget(m_title, 1);
    configure(std::nullopt);
    Ui::onLeftClick(this, [this]() {
        if (clickBlock) {
            clickBlock(info);
        }
    });
}

// Without an entry only info changes: the icon and title keep what they showed, and a click hands
// on an empty value.
void AccNewsItemView::configure(const std::optional<NewsDataInfo>& entry)
{
    info = entry;
    if (!entry) {
        return;
    }
    // Asked first because load() would clear the icon for an unusable address; such entries get
    // the bundled picture instead.
    if (GameImageLoader::isImageAddress(entry->image)) {
        GameImageLoader::load(m_app, m_icon, entry->image);
    } else {
        m_icon->setPixmap(Ui::pixmap(QStringLiteral("acc_new_icon_img"), m_icon->size()));
    }
    m_title->setToolTip(entry->name);
    // The font is changed through a copy that is set back. The underline flag is also what
    // underlined() reads, so both follow the same test of the redirect.
    QFont font = m_title->font();
    font.setUnderline(leadsSomewhere(entry->redirect_way, entry->redirect_content));
    m_title->setFont(font);
    m_title->setFullText(entry->name);
}

bool AccNewsItemView::underlined() const
{
    return m_title->font().underline();
}

void AccNewsItemView::mousePressEvent(QMouseEvent* event)
{
    // QWidget's own handler ignores a press, so accept() has to come after it; otherwise the press
    // would go on to the parent.
    QWidget::mousePressEvent(event);
    event->accept(); // the other buttons stop at the row (its click is the left one, onLeftClick)
}

void AccNewsItemView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    if (Ui::inActiveWindow(this)) {
        ViewStyle::setTextColor(m_title, ViewStyle::hex("#FFFFFF"));
    }
}

// Restores the constructor's colour whatever window is active, so a lit row cannot stay lit.
void AccNewsItemView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    ViewStyle::setTextColor(m_title, ViewStyle::hex("#FFFFFF", 0.8));
}

AccNewsInfoView::AccNewsInfoView(AppContext& app, QWidget* parent) : QWidget(parent), m_app(app)
{
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, ListInset, 0, ListInset);
    m_scrollView = new RowListView(this);
    m_scrollView->rowShown = [this](int) {
        if (reportEvent) {
            reportEvent(QStringLiteral("gamedetails_notice_view"));
        }
    };
    frame->addWidget(m_scrollView);
}

void AccNewsInfoView::setDataSources(const QList<NewsDataInfo>& entries)
{
    // m_rows only points at the rows for rows(); the widgets themselves are made without a parent
    // and handed to m_scrollView.
    m_rows.clear();
    QList<QWidget*> rows;
    for (const NewsDataInfo& entry : entries) {
        auto* row = new AccNewsItemView(m_app);
        row->configure(entry);
        // The click is reported after the redirect, and also when the entry leads nowhere.
        row->clickBlock = [this](const std::optional<NewsDataInfo>& clicked) {
            if (clicked) {
                KVRouterManager::route(clicked->redirect_way, clicked->redirect_content);
            }
            if (reportEvent) {
                reportEvent(QStringLiteral("gamedetails_notice_click"));
            }
        };
        m_rows.append(row);
        rows.append(row);
    }
    m_scrollView->setRows(rows);
}
