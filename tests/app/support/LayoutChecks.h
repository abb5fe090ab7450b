// Checks of where the views of every open window lie (header only: widgets), found in the windows as
// they are, so a view added later is checked as well:
// - every control a user reads or presses lies whole inside its window and inside every view that
//   holds it (a list's rows may go beyond its visible part only in the direction the list scrolls);
// - no control lies on another: two controls that layouts place side by side never overlap, and a
//   control laid over another one has a panel or a picture between them;
// - a view laid over another one (placed by hand, not by a layout) keeps its place over its host
//   when the window's size changes: one that covered its parent (or another view) still covers it,
//   one that touched an edge of its parent still touches it, one centred in its parent is still
//   centred; a pop-up window stays where it was beside the control nearest to it;
// - a view a layout places (in rows and columns) keeps its place in it when the window's size
//   changes: one that touched an edge of its parent's room inside the layout's margins still
//   touches it and one centred there is still centred (where the layout had the room it asks
//   for), the views of a row of a box layout that shared a vertical centre (a title and its close
//   button) still share it, as do those of a column that shared a horizontal one, and what two
//   views one above the other in a column show (a picture, a title, a message) stays as far apart
//   as it was while nothing that may grow lies between them.
#pragma once

#include "Common/OverlayPlacement.h"
#include "Common/WindowOwner.h"
#include "LabelFit.h"
#include "Main/AppAcc/Views/MarqueeLabel.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QBoxLayout>
#include <QGridLayout>
#include <QLayout>
#include <QPointer>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyle>
#include <QWidget>
#include <tuple>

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

inline bool centredIn(int start, int length, int room)
{
    return std::abs(2 * start + length - room) <= 1;
}

// The edges of a room (a view's parent, or the inside of its parent layout's margins) that a view
// touches, and whether it is centred in it, each way.
struct Anchors {
    bool left = false;
    bool right = false;
    bool top = false;
    bool bottom = false;
    bool centredAcross = false;
    bool centredDown = false;
};

inline Anchors anchorsIn(const QRect& at, const QRect& room)
{
    Anchors anchors;
    anchors.left = at.left() == room.left();
    anchors.right = at.right() == room.right();
    anchors.top = at.top() == room.top();
    anchors.bottom = at.bottom() == room.bottom();
    anchors.centredAcross = !(anchors.left && anchors.right) && centredIn(at.x() - room.x(), at.width(), room.width());
    anchors.centredDown = !(anchors.top && anchors.bottom) && centredIn(at.y() - room.y(), at.height(), room.height());
    return anchors;
}

// What of `before` a view at `at` no longer keeps in `room` (named `roomName`), one phrase each.
inline QStringList lostAnchors(const Anchors& before, const QRect& at, const QRect& room, const QString& roomName)
{
    const Anchors now = anchorsIn(at, room);
    const QList<std::tuple<bool, bool, const char*>> kept{
        {before.left, now.left, "left its %1's left edge"},
        {before.right, now.right, "left its %1's right edge"},
        {before.top, now.top, "left its %1's top edge"},
        {before.bottom, now.bottom, "left its %1's bottom edge"},
        {before.centredAcross, now.centredAcross, "is no longer centred across its %1"},
        {before.centredDown, now.centredDown, "is no longer centred down its %1"},
    };
    QStringList lost;
    for (const auto& [was, is, phrase] : kept) {
        if (was && !is) {
            lost.append(QString::fromLatin1(phrase).arg(roomName) + QLatin1Char(' ') + rectText(room));
        }
    }
    return lost;
}

// Where a view laid over another sits, as found before the window changed.
struct Placement {
    QPointer<QWidget> view;
    QString name;
    // The parent's size then: a view whose parent keeps its size may move on its own (a carousel's
    // page sliding), which is no matter of its host.
    QSize parentSize;
    bool fills = false;
    Anchors anchors;
    // Other views it covers exactly (its hosts, when it is laid over a view that is not its parent),
    // and their sizes then.
    QList<QPointer<QWidget>> covers;
    QList<QSize> coverSizes;
};

// Where a view that a layout places sits against the inside of its parent layout's margins, as
// found before the window changed.
struct LaidOutPlacement {
    QPointer<QWidget> view;
    QString name;
    QSize parentSize;
    QSize layoutHint;
    Anchors anchors;
};

// Two views of one row of a layout that share a centre line across the row (a title and its close
// button: one vertical centre), or of one column (one horizontal centre).
struct SharedCentre {
    QPointer<QWidget> a;
    QPointer<QWidget> b;
    QString nameA;
    QString nameB;
    QSize parentSize;
    QSize layoutHint;
    Qt::Orientation row = Qt::Horizontal;
};

// Two views one above the other in a column of a box layout, with nothing between them that may
// grow, and how far apart what they show was.
struct Stacked {
    QPointer<QWidget> upper;
    QPointer<QWidget> lower;
    QString nameUpper;
    QString nameLower;
    QSize parentSize;
    QSize layoutHint;
    int gap = 0;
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
    QList<LaidOutPlacement> laidOut;
    QList<SharedCentre> centres;
    QList<Stacked> stacks;
    QList<PopupPlacement> popups;
};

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

// A layout that keeps its views in their rows and columns at any size (a box, a grid or a stack; a
// flow of tiles moves them between rows as its width changes).
inline bool keepsRows(const QLayout* layout)
{
    return qobject_cast<const QBoxLayout*>(layout) || qobject_cast<const QGridLayout*>(layout) ||
           qobject_cast<const QStackedLayout*>(layout);
}

// The room a layout gives its views: its parent's rectangle inside the layout's margins.
inline QRect layoutRoom(const QWidget* parent)
{
    return parent->contentsRect().marginsRemoved(parent->layout()->contentsMargins());
}

// Whether a widget's layout has the room it asks for, across and down.
inline bool hasRoomAcross(const QWidget* parent)
{
    return parent->width() >= parent->layout()->sizeHint().width();
}

inline bool hasRoomDown(const QWidget* parent)
{
    const QLayout* layout = parent->layout();
    return parent->height() >=
           (layout->hasHeightForWidth() ? layout->heightForWidth(parent->width()) : layout->sizeHint().height());
}

// Where a view that a layout places sits against the room the layout gives it. Only the ways in
// which the layout has the room it asks for count: with less its views give way, and touch its
// edges because they must, not because they are placed against them.
inline Anchors layoutAnchors(const QWidget* view)
{
    const QWidget* parent = view->parentWidget();
    Anchors anchors = anchorsIn(view->geometry(), layoutRoom(parent));
    if (!hasRoomAcross(parent)) {
        anchors.left = anchors.right = anchors.centredAcross = false;
    }
    if (!hasRoomDown(parent)) {
        anchors.top = anchors.bottom = anchors.centredDown = false;
    }
    return anchors;
}

// Whether the layout of a view's parent is the one found before, at another size: the parent's size
// changed and what the layout asks for did not (a view shown or hidden, or a text that arrived,
// makes another layout, whose views may take other places).
inline bool resizedOnly(const QWidget* parent, const QSize& parentSize, const QSize& layoutHint)
{
    return parent && parent->layout() && parent->size() != parentSize && parent->layout()->sizeHint() == layoutHint;
}

inline bool runsAcross(const QBoxLayout* box)
{
    return box->direction() == QBoxLayout::LeftToRight || box->direction() == QBoxLayout::RightToLeft;
}

// Whether `inner`, an item of `outer`, is a box of the same direction: part of outer's line.
inline bool continuesLine(const QLayout* outer, const QLayout* inner)
{
    const auto* outerBox = qobject_cast<const QBoxLayout*>(outer);
    const auto* innerBox = qobject_cast<const QBoxLayout*>(inner);
    return outerBox && innerBox && runsAcross(outerBox) == runsAcross(innerBox);
}

// The shown views of a box layout's line, through the boxes of the same direction nested in it.
inline QList<QWidget*> lineOf(const QBoxLayout* box)
{
    QList<QWidget*> line;
    for (int i = 0; i < box->count(); ++i) {
        QLayoutItem* item = box->itemAt(i);
        if (QWidget* widget = item->widget(); widget && widget->isVisible() && !widget->size().isEmpty()) {
            line.append(widget);
        } else if (continuesLine(box, item->layout())) {
            line += lineOf(qobject_cast<const QBoxLayout*>(item->layout()));
        }
    }
    return line;
}

// Whether two views share a centre line across a row (vertical centres) or a column (horizontal ones).
inline bool shareCentre(const QWidget* a, const QWidget* b, Qt::Orientation row)
{
    const QRect ga = a->geometry();
    const QRect gb = b->geometry();
    return row == Qt::Horizontal ? std::abs((2 * ga.y() + ga.height()) - (2 * gb.y() + gb.height())) <= 1
                                 : std::abs((2 * ga.x() + ga.width()) - (2 * gb.x() + gb.width())) <= 1;
}

// The pairs of views of every line of box layouts in the tree of `layout` that share a centre line
// across it (`inLine`: the layout continues the line of the box that holds it, counted there).
inline void sharedCentres(const QLayout* layout, QList<SharedCentre>& found, bool inLine = false)
{
    if (!layout) {
        return;
    }
    if (const auto* box = qobject_cast<const QBoxLayout*>(layout); box && !inLine) {
        const Qt::Orientation row = runsAcross(box) ? Qt::Horizontal : Qt::Vertical;
        const QList<QWidget*> line = lineOf(box);
        for (qsizetype i = 0; i < line.size(); ++i) {
            for (qsizetype j = i + 1; j < line.size(); ++j) {
                if (shareCentre(line.at(i), line.at(j), row)) {
                    const QWidget* parent = line.at(i)->parentWidget();
                    found.append({line.at(i), line.at(j), describe(line.at(i)), describe(line.at(j)), parent->size(),
                                  parent->layout()->sizeHint(), row});
                }
            }
        }
    }
    for (int i = 0; i < layout->count(); ++i) {
        const QLayout* inner = layout->itemAt(i)->layout();
        sharedCentres(inner, found, continuesLine(layout, inner));
    }
}

// What a view shows, in its window's coordinates: a label's text or picture where the label draws
// it, another view's whole rectangle.
inline QRect shownRect(const QWidget* view)
{
    const auto* label = qobject_cast<const QLabel*>(view);
    if (!label || (label->pixmap().isNull() && label->text().isEmpty())) {
        return fullRect(view);
    }
    if (label->pixmap().isNull()) {
        return labelfit::textRect(label);
    }
    const QRect room = label->contentsRect();
    const QSize size = label->hasScaledContents() ? room.size() : label->pixmap().deviceIndependentSize().toSize();
    return QStyle::alignedRect(label->layoutDirection(), label->alignment(), size, room)
        .translated(label->mapTo(label->window(), QPoint(0, 0)));
}

// Whether what a box layout places may grow down: a view, a stretch, a nested layout.
inline bool mayGrowDown(QLayoutItem* item)
{
    if (QSpacerItem* spacer = item->spacerItem()) {
        return spacer->sizePolicy().verticalPolicy() & QSizePolicy::GrowFlag;
    }
    return true;
}

// The shown views of a column, in order, through the columns nested in it; a null entry stands
// for what lies between two of them and may grow (a stretch, a row).
inline void columnOf(const QBoxLayout* box, QList<QWidget*>& column)
{
    for (int i = 0; i < box->count(); ++i) {
        QLayoutItem* item = box->itemAt(i);
        if (QWidget* widget = item->widget()) {
            if (widget->isVisible() && !widget->size().isEmpty()) {
                column.append(widget);
            }
        } else if (continuesLine(box, item->layout())) {
            columnOf(qobject_cast<const QBoxLayout*>(item->layout()), column);
        } else if (item->layout() || mayGrowDown(item)) {
            column.append(nullptr);
        }
    }
}

// The views one above the other in every column of box layouts in the tree of `layout` (only where
// the layout has the height it asks for: with less its views give way).
inline void stackedViews(const QLayout* layout, QList<Stacked>& found, bool inLine = false)
{
    if (!layout) {
        return;
    }
    const auto* box = qobject_cast<const QBoxLayout*>(layout);
    if (box && !inLine && !runsAcross(box) && box->parentWidget() && hasRoomDown(box->parentWidget())) {
        QList<QWidget*> column;
        columnOf(box, column);
        for (qsizetype i = 1; i < column.size(); ++i) {
            QWidget* upper = column.at(i - 1);
            QWidget* lower = column.at(i);
            if (upper && lower) {
                found.append({upper, lower, describe(upper), describe(lower), box->parentWidget()->size(),
                              box->parentWidget()->layout()->sizeHint(),
                              shownRect(lower).top() - shownRect(upper).bottom()});
            }
        }
    }
    for (int i = 0; i < layout->count(); ++i) {
        const QLayout* inner = layout->itemAt(i)->layout();
        stackedViews(inner, found, continuesLine(layout, inner));
    }
}

// Where every view laid over another one sits now, every view placed by a layout, which views of
// a layout's row share a centre line, which stand one above the other in a column, and where
// every pop-up sits, in every visible window.
inline Placements placements()
{
    Placements found;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) {
            continue;
        }
        if (window->windowType() == Qt::Popup) {
            // The view it is placed over, else the control of its owner's window nearest to it: its
            // parent's window, the window of the view it is placed over, or (made without either)
            // the main window.
            PopupPlacement popup{window, OverlayPlacement::hostOf(window), describe(window), {}};
            const QRect at = globalRect(window);
            QWidget* owner = window->parentWidget() ? window->parentWidget()->window()
                             : popup.anchor         ? popup.anchor->window()
                                                    : Ui::owningWindow();
            int nearest = INT_MAX;
            for (const QWidget* control : owner && !popup.anchor ? shownControls(owner) : QList<const QWidget*>()) {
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
        sharedCentres(window->layout(), found.centres);
        stackedViews(window->layout(), found.stacks);
        for (QWidget* view : all) {
            if (view->isVisible() && view->window() == window) {
                sharedCentres(view->layout(), found.centres);
                stackedViews(view->layout(), found.stacks);
            }
        }
        for (QWidget* view : all) {
            QWidget* parent = view->parentWidget();
            if (!view->isVisible() || view->window() != window || view->size().isEmpty() || placedByScrollArea(view)) {
                continue;
            }
            if (QLayout* layout = placingLayout(view)) {
                if (keepsRows(layout)) {
                    found.laidOut.append(
                        {view, describe(view), parent->size(), parent->layout()->sizeHint(), layoutAnchors(view)});
                }
                continue;
            }
            const QRect g = view->geometry();
            Placement placement;
            placement.view = view;
            placement.name = describe(view);
            placement.parentSize = parent->size();
            placement.fills = g == parent->rect();
            placement.anchors = anchorsIn(g, parent->rect());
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

// Why the views and pop-ups found before no longer sit where they sat over their hosts, in their
// layouts, beside the views they shared a centre line with and under the views they stood under,
// one line each.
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
            lost += lostAnchors(placement.anchors, g, parent->rect(), QStringLiteral("parent"));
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
    for (const LaidOutPlacement& placement : before.laidOut) {
        QWidget* view = placement.view;
        if (!view || !view->isVisible() ||
            !resizedOnly(view->parentWidget(), placement.parentSize, placement.layoutHint)) {
            continue;
        }
        const QStringList lost = lostAnchors(placement.anchors, view->geometry(), layoutRoom(view->parentWidget()),
                                             QStringLiteral("parent's layout"));
        if (!lost.isEmpty()) {
            found.append(QStringLiteral("%1 %2 %3")
                             .arg(placement.name, rectText(view->geometry()), lost.join(QStringLiteral(", "))));
        }
    }
    for (const SharedCentre& pair : before.centres) {
        if (!pair.a || !pair.b || !pair.a->isVisible() || !pair.b->isVisible() ||
            !resizedOnly(pair.a->parentWidget(), pair.parentSize, pair.layoutHint) ||
            shareCentre(pair.a, pair.b, pair.row)) {
            continue;
        }
        found.append(QStringLiteral("%1 %2 and %3 %4 no longer share a %5 centre")
                         .arg(pair.nameA, rectText(pair.a->geometry()), pair.nameB, rectText(pair.b->geometry()),
                              pair.row == Qt::Horizontal ? QStringLiteral("vertical") : QStringLiteral("horizontal")));
    }
    for (const Stacked& pair : before.stacks) {
        if (!pair.upper || !pair.lower || !pair.upper->isVisible() || !pair.lower->isVisible()) {
            continue;
        }
        QWidget* parent = pair.lower->parentWidget();
        const int gap = shownRect(pair.lower).top() - shownRect(pair.upper).bottom();
        if (!resizedOnly(parent, pair.parentSize, pair.layoutHint) || !hasRoomDown(parent) ||
            std::abs(gap - pair.gap) <= 1) {
            continue;
        }
        found.append(
            QStringLiteral("%1 %2 and %3 %4 under it showed %5 apart and now %6 apart")
                .arg(pair.nameUpper, rectText(shownRect(pair.upper)), pair.nameLower, rectText(shownRect(pair.lower)))
                .arg(pair.gap)
                .arg(gap));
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
