// The endless paging strip under the notice ticker and the banner carousels: n pages shown as
// n + 2 items (a copy of the last page in front, a copy of the first at the end, for n ≥ 2), moved
// one page every 5 s while nobody hovers it, in 20 steps of 15 ms, and put back without a move onto
// the real page 0.1 s after a move that ended on a copy. The current page is the real page shown.
#pragma once

#include <QList>
#include <QTimer>
#include <QWidget>
#include <functional>

class CycleStrip : public QWidget {
    Q_OBJECT
public:
    explicit CycleStrip(QWidget* parent = nullptr);

    // The shown items (already padded by the caller with paddedIndexes); the strip owns them.
    void setItems(const QList<QWidget*>& items, int realCount);
    // The item order for n real pages: n ≥ 2 gives n-1, 0, 1, ..., n-1, 0.
    static QList<int> paddedIndexes(int realCount);
    // Fills the strip with one item per padded index, each made by makePage for its real page.
    void setPages(qsizetype realCount, const std::function<QWidget*(int page)>& makePage);

    int realCount() const { return m_realCount; }
    int shownCount() const { return static_cast<int>(m_items.size()); }
    // The item the strip stands on (its scroll offset in whole pages, 0 when it has no size).
    int currentIndex() const;
    int currentPage() const { return m_currentPage; }
    double offset() const { return m_offset; }
    bool isMoving() const { return m_stepTimer.isActive(); }

    // Moves to an item (wrapping an index past either end), as the timer and the arrows do.
    void scrollToIndex(int index);
    void timerScroll();
    // The 5-second paging timer: (re)started, or stopped while the pointer is over the strip.
    void restartTimer();
    void stopTimer();
    bool timerRunning() const { return m_pageTimer.isActive(); }

    std::function<void(int page)> pageChanged;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    void setPage(int page);
    void fixWrapAround(int index);

    QList<QWidget*> m_items;
    int m_realCount = 0;
    int m_currentPage = 0;
    double m_offset = 0;
    double m_start = 0;
    double m_target = 0;
    int m_step = 0;
    int m_moveTarget = 0;
    QTimer m_pageTimer;
    QTimer m_stepTimer;
};
