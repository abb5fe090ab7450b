// Checks of the app's scrolling lists (header only: widgets). A list longer than its view keeps its
// rows as wide as the list and their right edge in view: no scroll bar stands beside the rows, and
// the app's thin scroller lies over their right edge while the pointer is over the list. A list of
// rows scrolled to its end ends with its last row.
#pragma once

#include "Common/OverlayScroller.h"
#include "GuiTestHelpers.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QStringList>

struct ScrollingListsCheck {
    QStringList problems;
    // The lists on show that are longer than their view.
    int overflowing = 0;
};

// A list as a reader of a failure finds it: its class, its name and its window's class.
inline QString scrollingListName(const QAbstractScrollArea* list)
{
    return QStringLiteral("%1 \"%2\" in %3")
        .arg(QString::fromLatin1(list->metaObject()->className()), list->objectName(),
             QString::fromLatin1(list->window()->metaObject()->className()));
}

// What is wrong with the lists on show under `root` (itself included), each with its name; a strip
// that scrolls only sideways has no rows to keep and is left out.
inline ScrollingListsCheck checkScrollingLists(QWidget* root)
{
    ScrollingListsCheck check;
    QList<QAbstractScrollArea*> lists = root->findChildren<QAbstractScrollArea*>();
    if (auto* self = qobject_cast<QAbstractScrollArea*>(root)) {
        lists.prepend(self);
    }
    for (QAbstractScrollArea* list : std::as_const(lists)) {
        const QScrollBar* vertical = list->verticalScrollBar();
        const QScrollBar* horizontal = list->horizontalScrollBar();
        if (!list->isVisible() || (vertical->maximum() == 0 && horizontal->maximum() > 0)) {
            continue;
        }
        const QString name = scrollingListName(list);
        const auto problem = [&check, &name](const QString& what) { check.problems.append(name + ": " + what); };
        for (const QScrollBar* bar : {vertical, horizontal}) {
            if (bar->isVisible()) {
                problem(QStringLiteral("a %1-px scroll bar stands beside the rows")
                            .arg(bar->orientation() == Qt::Vertical ? bar->width() : bar->height()));
            }
        }
        const int room = list->contentsRect().width();
        if (list->viewport()->width() != room) {
            problem(QStringLiteral("the rows get %1 of the list's %2 px").arg(list->viewport()->width()).arg(room));
        }
        if (horizontal->maximum() > 0) {
            problem(QStringLiteral("the rows are %1 px wider than the view: their right edge is hidden")
                        .arg(horizontal->maximum()));
        }
        if (vertical->maximum() == 0) {
            continue;
        }
        ++check.overflowing;
        OverlayScroller* scroller = OverlayScroller::of(list);
        if (!scroller) {
            problem(QStringLiteral("longer than its view without the thin scroller over its rows"));
            continue;
        }
        enter(list);
        const bool shown = scroller->isVisible();
        const QRect place = scroller->geometry();
        const int range = scroller->maximum();
        leave(list);
        if (!shown) {
            problem(QStringLiteral("the thin scroller stays hidden under the pointer"));
        }
        if (place.right() != list->width() - 1 || place.width() != OverlayScroller::Width ||
            !list->viewport()->geometry().intersects(place)) {
            problem(QStringLiteral("the thin scroller is not over the rows' right edge"));
        }
        if (range != vertical->maximum()) {
            problem(QStringLiteral("the thin scroller reaches %1 of %2").arg(range).arg(vertical->maximum()));
        }
        // A list of rows scrolled to its end shows its last row on its bottom edge, with no band below.
        auto* rows = qobject_cast<QAbstractItemView*>(list);
        if (rows && rows->model() && rows->model()->rowCount() > 0) {
            QScrollBar* position = list->verticalScrollBar();
            const int kept = position->value();
            position->setValue(position->maximum());
            const QRect last = rows->visualRect(rows->model()->index(rows->model()->rowCount() - 1, 0));
            const int band = rows->viewport()->height() - 1 - last.bottom();
            position->setValue(kept);
            if (band != 0) {
                problem(QStringLiteral("at its end a %1-px band lies under the last row").arg(band));
            }
        }
    }
    return check;
}
