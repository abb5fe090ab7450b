// See RowListView.h.
#include "RowListView.h"

#include "OverlayScroller.h"
#include "UiHelpers.h"

#include <QScrollBar>
#include <QVBoxLayout>

// Stacks row widgets in a scrolled column and tells the owner which ones come into view. New rows,
// scrolling, resizing and showing all lead to reportRowsInView, which compares the rows now in
// view with the flags of the last check in m_inView. rowShown runs just for rows whose flag was
// false.
RowListView::RowListView(QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    auto* content = new QWidget;
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    // Rows are inserted before this stretch, which takes the spare height and keeps a short list
    // at the top.
    m_column->addStretch();
    setWidget(content);
    // Clear, so that the owner's background shows through (setWidget fills it).
    content->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);

    m_scroller = OverlayScroller::attach(this);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this]() { reportRowsInView(); });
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
    // The flags are cleared before the scroll bar moves, since its valueChanged signal reports at
    // once. At value 0 already there is no signal, so the direct call below is needed.
    m_inView = QList<bool>(m_rows.size(), false);
    verticalScrollBar()->setValue(0);
    reportRowsInView();
}

void RowListView::setScrollerInsets(int top, int bottom)
{
    m_scroller->setInsets(top, bottom);
}

bool RowListView::scrollerShown() const
{
    return !m_scroller->isHidden();
}

QList<int> RowListView::rowsInView() const
{
    QList<int> inView;
    const int viewHeight = viewport()->height();
    // Rows set while the list is hidden are reported later, from showEvent.
    if (!isVisible() || viewHeight <= 0) {
        return inView;
    }
    const int top = verticalScrollBar()->value();
    int y = 0;
    for (int i = 0; i < m_rows.size(); ++i) {
        // Heights are summed rather than read from geometry, which the layout may not have set
        // yet. With top 50, view 100 and rows of 60, rows 0 to 2 are in view and row 3, starting
        // at 180, is out.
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

void RowListView::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    reportRowsInView();
}

void RowListView::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    reportRowsInView();
}
