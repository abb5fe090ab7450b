// See CycleStrip.h.
#include "CycleStrip.h"

#include <cmath>

// Keeps the shown widgets side by side and slides the whole row by one fractional offset, measured
// in item widths. setItems takes over the widgets, scrollToIndex records a start and a target, the
// step timer interpolates between them, and place turns each offset into geometry. After a move
// that ends on an end copy, fixWrapAround jumps to the matching real item. Automatic paging does
// not begin until restartTimer is called.
CycleStrip::CycleStrip(QWidget* parent) : QWidget(parent)
{
    m_pageTimer.setInterval(5000);
    connect(&m_pageTimer, &QTimer::timeout, this, &CycleStrip::timerScroll);
    m_stepTimer.setInterval(15);
    connect(&m_stepTimer, &QTimer::timeout, this, [this]() {
        if (m_step < 20) {
            ++m_step;
            // Computed from the stored start on each tick, so rounding does not build up: from 1
            // to 2, step 5 gives 1.25.
            m_offset = m_start + (m_target - m_start) * m_step / 20.0;
            place();
            return;
        }
        m_stepTimer.stop();
        if (shownCount() >= 2) {
            const int index = m_moveTarget;
            QTimer::singleShot(100, this, [this, index]() { fixWrapAround(index); });
        }
    });
}

QList<int> CycleStrip::paddedIndexes(int realCount)
{
    QList<int> order;
    if (realCount >= 2) {
        order.append(realCount - 1);
    }
    for (int i = 0; i < realCount; ++i) {
        order.append(i);
    }
    if (realCount >= 2) {
        order.append(0);
    }
    return order;
}

void CycleStrip::setPages(qsizetype realCount, const std::function<QWidget*(int page)>& makePage)
{
    const int count = static_cast<int>(realCount);
    QList<QWidget*> items;
    for (int page : paddedIndexes(count)) {
        items.append(makePage(page));
    }
    setItems(items, count);
}

void CycleStrip::setItems(const QList<QWidget*>& items, int realCount)
{
    // The old items are deleted first, so the new list must not contain a widget the strip already
    // holds.
    qDeleteAll(m_items);
    m_items = items;
    m_realCount = realCount;
    for (QWidget* item : m_items) {
        item->setParent(this);
        item->show();
    }
    m_stepTimer.stop();
    // With padding, item 0 is the copy of the last page and the first real page is item 1.
    m_offset = shownCount() > 1 ? 1 : 0;
    setPage(0);
    place();
}

int CycleStrip::currentIndex() const
{
    if (width() == 0 || height() == 0) {
        return 0;
    }
    const double r = m_offset;
    // The tiny addition keeps an offset a hair below a whole number from being cut to the item
    // before.
    return r > 0 ? static_cast<int>(std::trunc(r + 1e-9)) : 0;
}

void CycleStrip::scrollToIndex(int index)
{
    const int count = shownCount();
    if (count == 0) {
        return;
    }
    if (index >= count) {
        index = 0;
    } else if (index < 0) {
        index = count - 1;
    }
    m_moveTarget = index;
    m_start = m_offset;
    m_target = index;
    m_step = 0;
    m_stepTimer.start();
    setPage(index);
    // With 3 pages, item 0 gives (-1 % 3 + 3) % 3 = 2 and item 4 gives 0.
    if (m_realCount >= 2) {
        // The real page: the leading copy marks the last page.
        setPage(((index - 1) % m_realCount + m_realCount) % m_realCount);
    }
}

void CycleStrip::timerScroll()
{
    if (shownCount() <= 1) {
        return;
    }
    scrollToIndex(currentIndex() + 1);
}

void CycleStrip::restartTimer()
{
    m_pageTimer.start();
}

void CycleStrip::stopTimer()
{
    m_pageTimer.stop();
}

void CycleStrip::fixWrapAround(int index)
{
    const int count = shownCount();
    // With 3 pages there are 5 items: ending on item 4 jumps to 1, ending on item 0 jumps to 3.
    if (index + 1 == count) {
        m_offset = 1;
        setPage(0);
    } else if (index == 0) {
        m_offset = count - 2;
        setPage(m_realCount - 1);
    }
    place();
}

void CycleStrip::setPage(int page)
{
    m_currentPage = page;
    if (pageChanged) {
        pageChanged(page);
    }
}

void CycleStrip::place()
{
    for (int i = 0; i < m_items.size(); ++i) {
        m_items.at(i)->setGeometry(static_cast<int>(std::lround((i - m_offset) * width())), 0, width(), height());
    }
}

void CycleStrip::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}
