// See RowListView.h.
#include "RowListView.h"

#include "ScrollViews.h"
#include "UiHelpers.h"

#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

RowListView::RowListView(QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // Qt's own scrollers stay hidden (they still carry the position and the wheel); the thin one
    // below mirrors the vertical one over the rows.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_column->addStretch();
    setWidget(content);
    // Clear, so that the owner's background shows through (setWidget fills it).
    content->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);

    m_scroller = new KVCustomScroller(this);
    m_scroller->hide();
    QScrollBar* position = verticalScrollBar();
    connect(position, &QScrollBar::rangeChanged, this, [this](int, int) { syncScroller(); });
    connect(position, &QScrollBar::valueChanged, this, [this](int value) {
        m_scroller->setValue(value);
        reportRowsInView();
    });
    connect(m_scroller, &QScrollBar::valueChanged, position, &QScrollBar::setValue);
}

void RowListView::setRows(const QList<QWidget*>& rows)
{
    Ui::dropLater(m_rows);
    m_rows = rows;
    for (int i = 0; i < m_rows.size(); ++i) {
        // As wide as the list, whatever their content would ask (a long title is cut, not scrolled).
        QWidget* row = m_rows.at(i);
        row->setSizePolicy(QSizePolicy::Ignored, row->sizePolicy().verticalPolicy());
        m_column->insertWidget(i, row);
    }
    m_inView = QList<bool>(m_rows.size(), false);
    verticalScrollBar()->setValue(0);
    reportRowsInView();
}

void RowListView::setScrollerInsets(int top, int bottom)
{
    m_insetTop = top;
    m_insetBottom = bottom;
    placeScroller();
}

bool RowListView::scrollerShown() const
{
    return !m_scroller->isHidden();
}

QList<int> RowListView::rowsInView() const
{
    QList<int> inView;
    const int viewHeight = viewport()->height();
    if (!isVisible() || viewHeight <= 0) {
        return inView;
    }
    const int top = verticalScrollBar()->value();
    int y = 0;
    for (int i = 0; i < m_rows.size(); ++i) {
        const int height = m_rows.at(i)->minimumHeight();
        if (height > 0 && y < top + viewHeight && y + height > top) {
            inView.append(i);
        }
        y += height;
    }
    return inView;
}

void RowListView::reportRowsInView()
{
    const QList<int> inView = rowsInView();
    for (int i = 0; i < m_inView.size(); ++i) {
        const bool now = inView.contains(i);
        const bool cameIn = now && !m_inView.at(i);
        m_inView[i] = now;
        if (cameIn && rowShown) {
            rowShown(i);
        }
    }
}

void RowListView::syncScroller()
{
    const QScrollBar* position = verticalScrollBar();
    m_scroller->setRange(position->minimum(), position->maximum());
    m_scroller->setPageStep(viewport()->height());
    m_scroller->setSingleStep(position->singleStep());
    m_scroller->setValue(position->value());
    m_scroller->setVisible(m_hovered && position->maximum() > 0);
    m_scroller->raise();
}

void RowListView::placeScroller()
{
    m_scroller->setGeometry(width() - ScrollerWidth, m_insetTop, ScrollerWidth,
                            std::max(0, height() - m_insetTop - m_insetBottom));
}

void RowListView::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    placeScroller();
    syncScroller();
    reportRowsInView();
}

void RowListView::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    reportRowsInView();
}

void RowListView::enterEvent(QEnterEvent* event)
{
    QScrollArea::enterEvent(event);
    m_hovered = true;
    syncScroller();
}

void RowListView::leaveEvent(QEvent* event)
{
    QScrollArea::leaveEvent(event);
    m_hovered = false;
    syncScroller();
}
