// The app's one scroller for every list that scrolls: a thin scroller laid over the right edge of
// the list's rows rather than beside them, so that a list longer than its view keeps its rows as
// wide as the list. The list's own scroll bars stay hidden (they still carry the position, the
// wheel and the keys); the thin one mirrors the vertical one and shows only while the pointer is
// over a list that is longer than its view.
#pragma once

#include "ScrollViews.h"

class QAbstractScrollArea;

class OverlayScroller : public KVCustomScroller {
    Q_OBJECT
public:
    // The scroller's width at the list's right edge (its knob is drawn thinner, centred in it).
    static constexpr int Width = 10;

    // Lays a new scroller over `list`, which owns it, and hides the list's own scroll bars.
    static OverlayScroller* attach(QAbstractScrollArea* list);
    // The scroller laid over `list`, or null when it has none.
    static OverlayScroller* of(const QAbstractScrollArea* list);

    // Keeps the scroller this far inside the list's top and bottom edges.
    void setInsets(int top, int bottom);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit OverlayScroller(QAbstractScrollArea* list);
    void place();
    void sync();

    QAbstractScrollArea* m_list;
    int m_insetTop = 0;
    int m_insetBottom = 0;
    bool m_hovered = false;
};
