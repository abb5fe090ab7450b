// See AccAppListView.h.
#include "AccAppListView.h"

#include "AppContext.h"
#include "AppListItemView.h"
#include "Common/HoverStyleButton.h"
#include "Common/OverlayScroller.h"
#include "Common/UiHelpers.h"
#include "Common/WJToastView.h"
#include "Main/GameAccDetail/Views/GameImageLoader.h"
#include "Network/CommonTool.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

// Lays out a list of applications as a wrapping grid inside a scroll area and opens the one that
// is clicked. Filling the list, changing its layout and resizing the content all end in
// placeItems, which takes the column count from columns() and moves the items by hand. Each item
// remembers only its index into the stored applications, and a click passes that index to openApp.
// The side panel wraps the same list with larger icons.
AccAppListView::AccAppListView(AppContext& app, QWidget* parent) : QWidget(parent), m_app(app)
{
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    m_scrollView = new QScrollArea(this);
    m_scrollView->setFrameShape(QFrame::NoFrame);
    m_scrollView->setWidgetResizable(true);
    OverlayScroller::attach(m_scrollView);
    m_scrollView->viewport()->setAutoFillBackground(false);
    // The items are placed by hand (placeItems) whenever the content takes the list's width.
    m_content = new QWidget;
    m_scrollView->setWidget(m_content);
    // Clear, so that the owner's background shows through (setWidget fills it).
    m_content->setAutoFillBackground(false);
    m_content->installEventFilter(this);
    frame->addWidget(m_scrollView);
    // Must follow the creation of m_content, which placeItems measures; it also gives columns() a
    // positive item width before an owner sets its own layout.
    setItemLayout({QSize(60, 62), 0, 0, {}});
}

void AccAppListView::setItemLayout(const ItemLayout& layout)
{
    m_layout = layout;
    for (AppListItemView* item : std::as_const(m_items)) {
        item->setFixedSize(layout.itemSize);
    }
    placeItems();
}

int AccAppListView::columns() const
{
    const int room = m_content->width() - m_layout.insets.left() - m_layout.insets.right();
    // n items need only n - 1 gaps, so one gap is added to the room before dividing: with 344 of
    // room, width 80 and gap 1, 345 / 81 gives 4. The minimum of 1 keeps placeItems from dividing
    // by zero in a very narrow list.
    return std::max(1, (room + m_layout.interItemSpacing) / (m_layout.itemSize.width() + m_layout.interItemSpacing));
}

void AccAppListView::placeItems()
{
    const int perRow = columns();
    const int itemWidth = m_layout.itemSize.width();
    const int itemHeight = m_layout.itemSize.height();
    const int room = m_content->width() - m_layout.insets.left() - m_layout.insets.right();
    // What a full row leaves over is shared out between its gaps.
    const double gap = perRow > 1 ? std::max<double>(m_layout.interItemSpacing,
                                                     static_cast<double>(room - perRow * itemWidth) / (perRow - 1))
                                  : 0;
    for (int i = 0; i < m_items.size(); ++i) {
        const int column = i % perRow;
        const int row = i / perRow;
        // Rounding the whole offset, not the gap, keeps errors from adding up: five 60-wide items
        // in 314 have a gap of 3.5 and start at 0, 64, 127, 191 and 254.
        m_items.at(i)->move(m_layout.insets.left() + static_cast<int>(std::lround(column * (itemWidth + gap))),
                            m_layout.insets.top() + row * (itemHeight + m_layout.lineSpacing));
    }
    // Rounds up, so a partly filled last row counts: 8 items at 5 per row make 2 rows.
    const int rows = static_cast<int>((m_items.size() + perRow - 1) / perRow);
    const int height = rows > 0 ? m_layout.insets.top() + rows * itemHeight + (rows - 1) * m_layout.lineSpacing +
                                      m_layout.insets.bottom()
                                : 0;
    // The content is as tall as its rows (the list scrolls when they are taller than it).
    m_content->setMinimumHeight(height);
}

bool AccAppListView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_content && event->type() == QEvent::Resize) {
        placeItems();
    }
    return QWidget::eventFilter(watched, event);
}

void AccAppListView::setApps(const QList<SupportAccAppInfo>& apps)
{
    m_apps = apps;
    Ui::dropLater(m_items);
    // The click callback holds a guarded pointer, so a click after the list is destroyed does
    // nothing.
    QPointer<AccAppListView> list(this);
    for (int i = 0; i < apps.size(); ++i) {
        auto* item = new AppListItemView(m_content);
        item->setFixedSize(m_layout.itemSize);
        if (isFastLanuch) {
            item->setIconSide(FastLaunchIconSide);
        }
        GameImageLoader::load(m_app, item->appImageView(), apps.at(i).app_icon);
        item->setName(apps.at(i).app_name);
        item->clickBlock = [list, i]() {
            if (list) {
                list->openApp(i);
            }
        };
        // Qt leaves a child added to an already visible parent hidden until it is shown.
        item->show();
        m_items.append(item);
    }
    placeItems();
}

void AccAppListView::openApp(int index)
{
    if (index < 0 || index >= m_apps.size()) {
        return;
    }
    if (!CommonTool::openApp(m_apps.at(index).app_package_name)) {
        WJToastView::show(QStringLiteral("识别到该应用未安装，请前往下载应用后加速"));
    }
    // Reported whether or not the application opened, but not for an index out of range.
    m_app.reports.reportActionEvent(QStringLiteral("open_app_click"));
}

AccAppMoreListView::AccAppMoreListView(AppContext& app, QWidget* parent) : SlideInPanel(parent)
{
    QWidget* content = addContentBox(360);
    auto* column = new QVBoxLayout(content);
    column->addWidget(addCloseButton(content), 0, Qt::AlignRight);
    m_appListView = new AccAppListView(app, content);
    m_appListView->isFastLanuch = true;
    m_appListView->setItemLayout({QSize(80, 70), 1, 12, QMargins(16, 0, 0, 0)});
    column->addWidget(m_appListView, 1);
    hide();
}
