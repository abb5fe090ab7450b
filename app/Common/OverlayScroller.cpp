// See OverlayScroller.h.
#include "OverlayScroller.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QScrollBar>
#include <algorithm>

// Mirrors a list's hidden vertical bar in a scroller laid over the list's right edge. Range and
// steps go one way, from the list's bar through sync, while the value is linked both ways, so that
// either bar moves the same position. The list's own events drive the rest: a resize places and
// syncs again, and the pointer entering or leaving decides whether the scroller shows.
OverlayScroller* OverlayScroller::attach(QAbstractScrollArea* list)
{
    return new OverlayScroller(list);
}

OverlayScroller* OverlayScroller::of(const QAbstractScrollArea* list)
{
    // Direct children only, so that the scroller of a list nested inside this one is not returned.
    return list->findChild<OverlayScroller*>(QString(), Qt::FindDirectChildrenOnly);
}

OverlayScroller::OverlayScroller(QAbstractScrollArea* list) : KVCustomScroller(list), m_list(list)
{
    // The list's own bars would take their width from the rows; they stay hidden and keep the
    // position, which this scroller mirrors.
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    hide();
    QScrollBar* position = list->verticalScrollBar();
    connect(position, &QScrollBar::rangeChanged, this, [this](int, int) { sync(); });
    // This pair of connections does not loop, since setValue emits valueChanged only when the
    // value really changes.
    connect(position, &QScrollBar::valueChanged, this, &QScrollBar::setValue);
    connect(this, &QScrollBar::valueChanged, position, &QScrollBar::setValue);
    list->installEventFilter(this);
    place();
    sync();
}

void OverlayScroller::setInsets(int top, int bottom)
{
    m_insetTop = top;
    m_insetBottom = bottom;
    place();
}

bool OverlayScroller::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list) {
        switch (event->type()) {
        case QEvent::Resize:
            place();
            sync();
            break;
        case QEvent::Enter:
            m_hovered = true;
            sync();
            break;
        case QEvent::Leave:
            m_hovered = false;
            sync();
            break;
        default:
            break;
        }
    }
    return KVCustomScroller::eventFilter(watched, event);
}

void OverlayScroller::place()
{
    // Insets larger than the list give height 0: a list 50 high with insets of 30 and 30 would
    // otherwise get -10.
    setGeometry(m_list->width() - Width, m_insetTop, Width, std::max(0, m_list->height() - m_insetTop - m_insetBottom));
}

void OverlayScroller::sync()
{
    const QScrollBar* position = m_list->verticalScrollBar();
    // The range goes in before the value, because setValue clamps to the range held at that
    // moment.
    setRange(position->minimum(), position->maximum());
    setPageStep(position->pageStep());
    setSingleStep(position->singleStep());
    setValue(position->value());
    setVisible(m_hovered && position->maximum() > 0);
    raise();
}
