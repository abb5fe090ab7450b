// Checks of where the views of every open window lie (header only: widgets), found in the windows as
// they are, so a view added later is checked as well:
// - every control a user reads or presses lies whole inside its window and inside every view that
//   holds it (a list's rows may go beyond its visible part only in the direction the list scrolls);
// - no control lies on another: two controls that layouts place side by side never overlap, and a
//   control laid over another one has a panel or a picture between them;
// - a view laid over another one (placed by hand, not by a layout) keeps its place over its host
//   when the window's size changes: one that covered its parent (or another view) still covers it,
//   one that touched an edge of its parent still touches it, one centred in its parent is still
//   centred; a pop-up window stays where it was beside the control nearest to it.
#pragma once

#include "LabelFit.h"
#include "Main/AppAcc/Views/MarqueeLabel.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QGridLayout>
#include <QLayout>
#include <QPointer>
#include <QScrollBar>
#include <QStackedLayout>
#include <QWidget>

namespace layoutcheck {

using labelfit::describe;
using labelfit::rectText;

// The rectangle of the widget in its window's coordinates, whole (not cut by anything).
inline QRect fullRect(const QWidget* widget)
{
    return {widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()};
}

// The layout (in the tree of `layout`) that holds the widget as an item of its own, or null.
inline QLayout* layoutHolding(QLayout* layout, const QWidget* widget)
{
    if (!layout) {
        return nullptr;
    }
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget) {
            return layout;
        }
        if (QLayout* found = layoutHolding(item->layout(), widget)) {
            return found;
        }
    }
    return nullptr;
}

// The layout of its parent that places the widget; null for a widget placed by hand.
inline QLayout* placingLayout(const QWidget* widget)
{
    return widget->parentWidget() ? layoutHolding(widget->parentWidget()->layout(), widget) : nullptr;
}

// Widgets a scroll area places itself (its viewport, its scroll bars and their holders) and the
// content a viewport scrolls.
inline bool placedByScrollArea(const QWidget* widget)
{
    const QWidget* parent = widget->parentWidget();
    return qobject_cast<const QAbstractScrollArea*>(parent) || qobject_cast<const QScrollBar*>(widget) ||
           (parent && labelfit::isViewport(parent));
}

inline bool isMarqueeScrolling(const QWidget* widget)
{
    const auto* marquee = qobject_cast<const MarqueeLabel*>(widget);
    return marquee && marquee->isScrolling();
}

// Why the control is not whole inside its window and the views that hold it; empty when it is.
inline QString cutFault(const QWidget* control)
{
    const QRect full = fullRect(control);
    const QWidget* window = control->window();
    for (const QWidget* at = control->parentWidget(); at && at != window; at = at->parentWidget()) {
        const QRect room = fullRect(at);
        if (labelfit::isViewport(at)) {
            // Rows go beyond a list's visible part where the list scrolls to them, and only there.
            const auto* area = qobject_cast<const QAbstractScrollArea*>(at->parentWidget());
            const bool acrossScrolls = area->horizontalScrollBar()->maximum() > 0;
            const bool downScrolls = area->verticalScrollBar()->maximum() > 0;
            const bool acrossCut = full.left() < room.left() || full.right() > room.right();
            const bool downCut = full.top() < room.top() || full.bottom() > room.bottom();
            if ((acrossCut && !acrossScrolls && !(full & room).isEmpty()) ||
                (downCut && !downScrolls && !(full & room).isEmpty())) {
                return QStringLiteral("%1 is cut by the list %2, which does not scroll there")
                    .arg(rectText(full), rectText(room));
            }
            return {}; // the list checks itself against what holds it
        }
        if (!room.contains(full)) {
            return QStringLiteral("%1 is cut by %2 %3").arg(rectText(full), describe(at), rectText(room));
        }
    }
    if (!window->rect().contains(full)) {
        return QStringLiteral("%1 lies outside its window %2").arg(rectText(full), rectText(window->rect()));
    }
    return {};
}

// The cell a grid layout gives the widget (rows and columns), or an invalid rectangle.
inline QRect gridCell(QLayout* layout, const QWidget* widget)
{
    auto* grid = qobject_cast<QGridLayout*>(layout);
    const int index = grid ? grid->indexOf(widget) : -1;
    if (index < 0) {
        return {};
    }
    int row = 0;
    int column = 0;
    int rows = 0;
    int columns = 0;
    grid->getItemPosition(index, &row, &column, &rows, &columns);
    return {column, row, columns, rows};
}

// Whether two views, children of the same parent, are set side by side by its layouts (so they may
// never overlap): both placed by layouts, neither a page of a stack nor sharing a grid's cell.
inline bool laidOutApart(const QWidget* a, const QWidget* b)
{
    QLayout* layoutA = placingLayout(a);
    QLayout* layoutB = placingLayout(b);
    if (!layoutA || !layoutB || qobject_cast<QStackedLayout*>(layoutA) || qobject_cast<QStackedLayout*>(layoutB)) {
        return false;
    }
    if (layoutA == layoutB) {
        const QRect cellA = gridCell(layoutA, a);
        const QRect cellB = gridCell(layoutB, b);
        return !cellA.isValid() || !cellA.intersects(cellB);
    }
    return true;
}

// Why the two controls lie on each other; empty when they do not.
inline QString overlapFault(const QWidget* a, const QWidget* b)
{
    if (a->isAncestorOf(b) || b->isAncestorOf(a)) {
        return {};
    }
    const QRect meeting = labelfit::drawnRect(a, false) & labelfit::drawnRect(b, false);
    if (meeting.isEmpty()) {
        return {};
    }
    const QWidget* common = labelfit::commonAncestor(a, b);
    const QWidget* branchA = labelfit::branchOf(a, common);
    const QWidget* branchB = labelfit::branchOf(b, common);
    const QString where = QStringLiteral("%1 %2 lies on %3 %4")
                              .arg(describe(a), rectText(labelfit::drawnRect(a, false)), describe(b),
                                   rectText(labelfit::drawnRect(b, false)));
    if (laidOutApart(branchA, branchB)) {
        return where + QStringLiteral(" (their layout sets them side by side)");
    }
    // Laid over by hand: a panel or a picture between them parts them, and a picture as large as the
    // panel it is the ground of is no control beside the other.
    const auto isGround = [](const QWidget* picture, const QWidget* other) {
        if (!labelfit::isPicture(picture)) {
            return false;
        }
        const QRect at = labelfit::drawnRect(picture, false);
        return at.contains(labelfit::drawnRect(other, false)) ||
               qint64(at.width()) * at.height() > qint64(other->width()) * other->height();
    };
    if (isGround(a, b) || isGround(b, a) || labelfit::coveredBetween(a, b, meeting)) {
        return {};
    }
    return where;
}

// The controls in `root` a user can see (some part of them on screen), in root's own window (not
// in a pop-up window it owns).
inline QList<const QWidget*> shownControls(const QWidget* root)
{
    QList<const QWidget*> controls;
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        if (widget->isVisible() && widget->window() == root->window() && labelfit::isControl(widget) &&
            !labelfit::drawnRect(widget, false).isEmpty()) {
            controls.append(widget);
        }
    }
    return controls;
}

// The controls among these not whole in their window, or lying on another, one line each.
inline QStringList faultsAmong(const QList<const QWidget*>& controls)
{
    QStringList found;
    for (qsizetype i = 0; i < controls.size(); ++i) {
        const QWidget* control = controls.at(i);
        if (!isMarqueeScrolling(control)) {
            if (const QString fault = cutFault(control); !fault.isEmpty()) {
                found.append(describe(control) + QStringLiteral(": ") + fault);
            }
        }
        for (qsizetype j = i + 1; j < controls.size(); ++j) {
            if (const QString fault = overlapFault(control, controls.at(j)); !fault.isEmpty()) {
                found.append(fault);
            }
        }
    }
    return found;
}

// The faults of the controls in one view.
inline QStringList controlFaults(const QWidget* within)
{
    return faultsAmong(shownControls(within));
}

// The faults of the controls of every visible window.
inline QStringList controlFaults()
{
    QStringList found;
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) {
            found += faultsAmong(shownControls(window));
        }
    }
    return found;
}

// Where a view laid over another sits, as found before the window changed.
struct Placement {
    QPointer<QWidget> view;
    QString name;
    // The parent's size then: a view whose parent keeps its size may move on its own (a carousel's
    // page sliding), which is no matter of its host.
    QSize parentSize;
    bool fills = false;
    bool left = false;
    bool right = false;
    bool top = false;
    bool bottom = false;
    bool centredAcross = false;
    bool centredDown = false;
    // Other views it covers exactly (its hosts, when it is laid over a view that is not its parent),
    // and their sizes then.
    QList<QPointer<QWidget>> covers;
    QList<QSize> coverSizes;
};

// Where a pop-up window sits beside the control nearest to it.
struct PopupPlacement {
    QPointer<QWidget> popup;
    QPointer<QWidget> anchor;
    QString name;
    QPoint offset;
};

struct Placements {
    QList<Placement> views;
    QList<PopupPlacement> popups;
};

inline bool centredIn(int start, int length, int room)
{
    return std::abs(2 * start + length - room) <= 1;
}

inline QRect globalRect(const QWidget* widget)
{
    return {widget->mapToGlobal(QPoint(0, 0)), widget->size()};
}

// The distance between two rectangles (0 when they touch or overlap).
inline int gap(const QRect& a, const QRect& b)
{
    const int across = std::max({0, a.left() - b.right() - 1, b.left() - a.right() - 1});
    const int down = std::max({0, a.top() - b.bottom() - 1, b.top() - a.bottom() - 1});
    return across + down;
}

// Where every view laid over another one sits now, in every visible window.
inline Placements placements()
{
    Placements found;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) {
            continue;
        }
        if (window->windowType() == Qt::Popup && window->parentWidget()) {
            // The control of its owner's window nearest to it.
            PopupPlacement popup{window, nullptr, describe(window), {}};
            int nearest = INT_MAX;
            const QRect at = globalRect(window);
            for (const QWidget* control : shownControls(window->parentWidget()->window())) {
                if (const int distance = gap(at, globalRect(control)); distance < nearest) {
                    nearest = distance;
                    popup.anchor = const_cast<QWidget*>(control);
                }
            }
            if (popup.anchor) {
                popup.offset = at.topLeft() - popup.anchor->mapToGlobal(QPoint(0, 0));
                found.popups.append(popup);
            }
            continue;
        }
        const QList<QWidget*> all = window->findChildren<QWidget*>();
        for (QWidget* view : all) {
            QWidget* parent = view->parentWidget();
            if (!view->isVisible() || view->window() != window || view->size().isEmpty() || placingLayout(view) ||
                placedByScrollArea(view)) {
                continue;
            }
            const QRect g = view->geometry();
            Placement placement;
            placement.view = view;
            placement.name = describe(view);
            placement.parentSize = parent->size();
            placement.fills = g == parent->rect();
            placement.left = g.left() == 0;
            placement.top = g.top() == 0;
            placement.right = g.right() == parent->width() - 1;
            placement.bottom = g.bottom() == parent->height() - 1;
            placement.centredAcross =
                !(placement.left && placement.right) && centredIn(g.x(), g.width(), parent->width());
            placement.centredDown =
                !(placement.top && placement.bottom) && centredIn(g.y(), g.height(), parent->height());
            const QRect at = globalRect(view);
            for (QWidget* other : all) {
                if (other != view && other != parent && other->isVisible() && !view->isAncestorOf(other) &&
                    !other->isAncestorOf(view) && globalRect(other) == at) {
                    placement.covers.append(other);
                    placement.coverSizes.append(other->size());
                }
            }
            found.views.append(placement);
        }
    }
    return found;
}

// Why the views and pop-ups found before no longer sit where they sat over their hosts, one line each.
inline QStringList placementFaults(const Placements& before)
{
    QStringList found;
    for (const Placement& placement : before.views) {
        QWidget* view = placement.view;
        if (!view || !view->isVisible() || !view->parentWidget()) {
            continue;
        }
        const QWidget* parent = view->parentWidget();
        const QRect g = view->geometry();
        bool hostsChanged = parent->size() != placement.parentSize;
        for (qsizetype i = 0; i < placement.covers.size(); ++i) {
            const QWidget* other = placement.covers.at(i);
            hostsChanged = hostsChanged || (other && other->size() != placement.coverSizes.at(i));
        }
        if (!hostsChanged) {
            continue;
        }
        QStringList lost;
        if (placement.fills && g != parent->rect()) {
            lost.append(QStringLiteral("no longer covers its parent %1").arg(rectText(parent->rect())));
        } else {
            const QList<std::pair<bool, bool>> edges{
                {placement.left, g.left() == 0},
                {placement.right, g.right() == parent->width() - 1},
                {placement.top, g.top() == 0},
                {placement.bottom, g.bottom() == parent->height() - 1},
            };
            static const QStringList edgeNames{QStringLiteral("left"), QStringLiteral("right"), QStringLiteral("top"),
                                               QStringLiteral("bottom")};
            for (qsizetype i = 0; i < edges.size(); ++i) {
                if (edges.at(i).first && !edges.at(i).second) {
                    lost.append(QStringLiteral("left its parent's %1 edge").arg(edgeNames.at(i)));
                }
            }
            if (placement.centredAcross && !centredIn(g.x(), g.width(), parent->width())) {
                lost.append(QStringLiteral("is no longer centred across its parent %1").arg(rectText(parent->rect())));
            }
            if (placement.centredDown && !centredIn(g.y(), g.height(), parent->height())) {
                lost.append(QStringLiteral("is no longer centred down its parent %1").arg(rectText(parent->rect())));
            }
        }
        // Of the views it covered, those still shown: it still covers one of them.
        QStringList hosts;
        bool stillCovers = false;
        for (const QPointer<QWidget>& other : placement.covers) {
            if (other && other->isVisible()) {
                hosts.append(describe(other) + QLatin1Char(' ') + rectText(fullRect(other)));
                stillCovers = stillCovers || globalRect(other) == globalRect(view);
            }
        }
        if (!hosts.isEmpty() && !stillCovers) {
            lost.append(QStringLiteral("no longer covers %1").arg(hosts.join(QStringLiteral(" or "))));
        }
        if (!lost.isEmpty()) {
            found.append(QStringLiteral("%1 %2 %3").arg(placement.name, rectText(g), lost.join(QStringLiteral(", "))));
        }
    }
    for (const PopupPlacement& popup : before.popups) {
        if (!popup.popup || !popup.popup->isVisible() || !popup.anchor || !popup.anchor->isVisible()) {
            continue;
        }
        const QPoint offset = popup.popup->mapToGlobal(QPoint(0, 0)) - popup.anchor->mapToGlobal(QPoint(0, 0));
        if (offset != popup.offset) {
            found.append(QStringLiteral("%1 stood at (%2,%3) from %4 and now at (%5,%6)")
                             .arg(popup.name)
                             .arg(popup.offset.x())
                             .arg(popup.offset.y())
                             .arg(describe(popup.anchor))
                             .arg(offset.x())
                             .arg(offset.y()));
        }
    }
    return found;
}

} // namespace layoutcheck
