// Checks of what the pointer does to the open windows, whatever views they hold (header only:
// widgets). The places a user can point at are found in the windows as they are: the widget that takes
// the pointer at the middle of every widget on show, and the middle of every row a list, table or
// tree shows. At each of them:
// - clicks: every button but the left one, and a left release with no press before it, do nothing
//   (no window, view or menu appears or goes, no row becomes the current one, nothing is opened, the
//   place looks as before); a right press also asks for the place's menu, as the window system
//   does, and only a text field or text view may answer with one (its own edit menu). The thin
//   scrollers of the lists are places too: they show, as the pointer over their list shows them;
// - hover: the pointer enters, the window goes to the background, the pointer leaves, the window
//   comes back: every view is at rest again, as before the pointer came.
// Each step is sent and drawn at once, with no turn of the event loop between (only the events
// the steps post are delivered), so views that move on their own (carousels, scrolling texts,
// spinners) stand still for the comparison.
#pragma once

#include "Common/OverlayScroller.h"
#include "LabelFit.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QHash>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSet>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>
#include <functional>

namespace pointer {

// A place the pointer can reach: the widget that takes it there, and where on that widget.
struct Place {
    QPointer<QWidget> widget;
    QPoint at;
    QString name;
};

inline QList<QWidget*> shownWindows()
{
    QList<QWidget*> windows;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowHandle()) {
            windows.append(window);
        }
    }
    return windows;
}

// A web page takes the pointer as the page says (its links, its own menu): its places are the
// page's, not the app's.
inline bool onPage(const QWidget* widget)
{
    for (const QWidget* at = widget; at; at = at->parentWidget()) {
        if (at->inherits("QWebEngineView")) {
            return true;
        }
    }
    return false;
}

// Every place of the windows on show, each once (but those on a web page).
inline QList<Place> places()
{
    QList<Place> found;
    QSet<QWidget*> seen;
    QSet<QPair<QWidget*, QPoint>> rows;
    for (QWidget* window : shownWindows()) {
        const auto reach = [&](QPoint inWindow, const QString& what, bool row) {
            if (!window->rect().contains(inWindow)) {
                return;
            }
            QWidget* widget = window->childAt(inWindow);
            if (!widget) {
                widget = window;
            }
            if (onPage(widget)) {
                return;
            }
            const QPoint at = widget->mapFrom(window, inWindow);
            if (row ? rows.contains({widget, at}) : seen.contains(widget)) {
                return;
            }
            if (row) {
                rows.insert({widget, at});
            } else {
                seen.insert(widget);
            }
            found.append({widget, at, what + QStringLiteral(" (") + labelfit::describe(widget) + QStringLiteral(")")});
        };
        QList<QWidget*> widgets = window->findChildren<QWidget*>();
        widgets.prepend(window);
        for (QWidget* widget : std::as_const(widgets)) {
            if (!widget->isVisible() || widget->isWindow() != (widget == window) || widget->rect().isEmpty()) {
                continue;
            }
            reach(widget->mapTo(window, widget->rect().center()), labelfit::describe(widget), false);
            auto* list = qobject_cast<QAbstractItemView*>(widget);
            if (!list || !list->model()) {
                continue;
            }
            for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row) {
                const QRect shown =
                    list->visualRect(list->model()->index(row, 0, list->rootIndex())) & list->viewport()->rect();
                if (!shown.isEmpty()) {
                    reach(list->viewport()->mapTo(window, shown.center()),
                          QStringLiteral("row %1 of %2").arg(row).arg(labelfit::describe(list)), true);
                }
            }
        }
    }
    return found;
}

// The part of the app a click may change, but for the look of the place itself.
struct ClickState {
    QSet<const QWidget*> shown;
    QHash<const QAbstractItemView*, QPair<QPersistentModelIndex, QModelIndexList>> rows;
    int opened = 0;

    bool operator==(const ClickState& other) const
    {
        return shown == other.shown && rows == other.rows && opened == other.opened;
    }
};

inline ClickState clickState(const std::function<int()>& opened)
{
    ClickState state;
    state.opened = opened ? opened() : 0;
    for (QWidget* window : shownWindows()) {
        state.shown.insert(window);
        for (const QWidget* widget : window->findChildren<QWidget*>()) {
            if (widget->isVisible()) {
                state.shown.insert(widget);
            }
            if (const auto* list = qobject_cast<const QAbstractItemView*>(widget); list && list->selectionModel()) {
                state.rows.insert(
                    list, {QPersistentModelIndex(list->currentIndex()), list->selectionModel()->selectedIndexes()});
            }
        }
    }
    return state;
}

inline QString whatChanged(const ClickState& before, const ClickState& after)
{
    QStringList changes;
    for (const QWidget* widget : after.shown) {
        if (!before.shown.contains(widget)) {
            changes.append(QStringLiteral("shows ") + labelfit::describe(widget));
            break;
        }
    }
    for (const QWidget* widget : before.shown) {
        if (!after.shown.contains(widget)) {
            changes.append(QStringLiteral("hides a view"));
            break;
        }
    }
    for (auto row = before.rows.cbegin(); row != before.rows.cend(); ++row) {
        if (after.rows.value(row.key()) != row.value()) {
            changes.append(QStringLiteral("chooses another row of ") + labelfit::describe(row.key()));
        }
    }
    if (after.opened != before.opened) {
        changes.append(QStringLiteral("opens a page"));
    }
    return changes.join(QStringLiteral(", "));
}

// The view whose look a click at the place would change: the place and what holds it.
inline QWidget* clickedLook(QWidget* widget)
{
    return widget->isWindow() || !widget->parentWidget() ? widget : widget->parentWidget();
}

// A press gives the keyboard focus to the place (or the view around it that takes it) whatever its
// button; it has it before the check, so that the focus frame is not taken for an action.
inline void focusAsAPressDoes(QWidget* widget)
{
    for (QWidget* at = widget; at; at = at->isWindow() ? nullptr : at->parentWidget()) {
        if (at->isEnabled() && (at->focusPolicy() & Qt::ClickFocus)) {
            at->setFocus(Qt::MouseFocusReason);
            return;
        }
    }
}

// The lists' thin scrollers, shown (`shown`) or hidden again as the pointer entering and leaving
// their lists does.
inline void showScrollers(bool shown)
{
    for (QWidget* window : shownWindows()) {
        for (QAbstractScrollArea* list : window->findChildren<QAbstractScrollArea*>()) {
            if (list->isVisible() && OverlayScroller::of(list)) {
                if (shown) {
                    const QPointF origin(0, 0);
                    QEnterEvent enter(origin, origin, list->mapToGlobal(origin));
                    QCoreApplication::sendEvent(list, &enter);
                } else {
                    QEvent leave(QEvent::Leave);
                    QCoreApplication::sendEvent(list, &leave);
                }
            }
        }
    }
}

// A text field or text view: its edit menu (copy, paste) is the one a right press may open.
inline bool inTextView(const QWidget* widget)
{
    for (const QWidget* at = widget; at && !at->isWindow(); at = at->parentWidget()) {
        if (qobject_cast<const QLineEdit*>(at) || qobject_cast<const QTextEdit*>(at) ||
            qobject_cast<const QPlainTextEdit*>(at)) {
            return true;
        }
    }
    return false;
}

// Closes a menu (a pop-up other than `before`) that a gesture opened, also one that holds the
// gesture in its own event loop until it closes; tells its class, empty when none opened.
class MenuCatcher {
public:
    MenuCatcher() : m_before(QApplication::activePopupWidget())
    {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this]() { close(); });
        m_timer.start();
    }
    QString opened()
    {
        m_timer.stop();
        close();
        return m_opened;
    }

private:
    void close()
    {
        QWidget* popup = QApplication::activePopupWidget();
        if (popup && popup != m_before) {
            m_opened = QString::fromLatin1(popup->metaObject()->className());
            popup->close();
        }
    }
    QTimer m_timer;
    QPointer<QWidget> m_before;
    QString m_opened;
};

// What the gestures other than a left click did at each place of the windows on show; `opened`
// counts what the app opened outside its windows (links).
inline QStringList clickFaults(const std::function<int()>& opened, int* checked = nullptr)
{
    QStringList faults;
    showScrollers(true);
    const QList<Place> all = places();
    if (checked) {
        *checked += static_cast<int>(all.size());
    }
    const std::pair<const char*, Qt::MouseButton> clicks[] = {{"a right click", Qt::RightButton},
                                                              {"a middle click", Qt::MiddleButton},
                                                              {"a back-button click", Qt::BackButton},
                                                              {"a forward-button click", Qt::ForwardButton}};
    for (const Place& place : all) {
        if (!place.widget || !place.widget->isVisible()) {
            continue;
        }
        focusAsAPressDoes(place.widget);
        QCoreApplication::sendPostedEvents();
        QPointer<QWidget> look = clickedLook(place.widget);
        const QImage picture = look->grab().toImage();
        ClickState before = clickState(opened);
        QStringList changes;
        const auto gesture = [&](const char* what, const std::function<void()>& send) {
            if (!place.widget) {
                return;
            }
            MenuCatcher menus;
            send();
            if (const QString menu = menus.opened(); !menu.isEmpty() && !inTextView(place.widget)) {
                changes.append(QStringLiteral("%1 opens a menu (%2)").arg(QLatin1String(what), menu));
            }
            const ClickState after = clickState(opened);
            if (!(after == before)) {
                changes.append(QStringLiteral("%1 %2").arg(QLatin1String(what), whatChanged(before, after)));
                before = after;
            }
        };
        for (const auto& [what, button] : clicks) {
            gesture(what, [&place, button = button]() {
                QTest::mousePress(place.widget, button, {}, place.at);
                if (place.widget && button == Qt::RightButton) {
                    // The menu request the window system sends with a right press; it goes up
                    // from the place to the first view that takes it.
                    QContextMenuEvent request(QContextMenuEvent::Mouse, place.at, place.widget->mapToGlobal(place.at));
                    QCoreApplication::sendEvent(place.widget, &request);
                }
                if (place.widget) {
                    QTest::mouseRelease(place.widget, button, {}, place.at);
                }
            });
        }
        gesture("a left release alone",
                [&place]() { QTest::mouseRelease(place.widget, Qt::LeftButton, {}, place.at); });
        if (look && look->grab().toImage() != picture) {
            changes.append(QStringLiteral("a click but the left one changes its look"));
        }
        if (!changes.isEmpty()) {
            faults.append(place.name + QStringLiteral(": ") + changes.join(QStringLiteral("; ")));
        }
    }
    showScrollers(false);
    return faults;
}

// The pointer entering the window at a point (in its coordinates), and leaving it, as the window
// system reports them: the views under it, and all that hold them, get the entry and the exit.
inline void pointerEnters(QWidget* window, QPoint at)
{
    const QPointF local(at);
    QEnterEvent event(local, local, window->mapToGlobal(local));
    QCoreApplication::sendEvent(window->windowHandle(), &event);
}

inline void pointerLeaves(QWidget* window)
{
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(window->windowHandle(), &event);
}

inline void makeActive(QWidget* window)
{
    QApplication::setActiveWindow(window);
}

// The part of the window whose look the pointer at a place may change: the place and the views that
// hold it, up to the first one that takes a good part of the window (a screen, a page), in window
// coordinates.
inline QRect hoverRegion(QWidget* widget)
{
    QWidget* window = widget->window();
    const qint64 most = qint64(window->width()) * window->height() / 4;
    QRect region(widget->mapTo(window, QPoint(0, 0)), widget->size());
    for (QWidget* at = widget->parentWidget(); at && at != window; at = at->parentWidget()) {
        if (qint64(at->width()) * at->height() > most) {
            break;
        }
        region |= QRect(at->mapTo(window, QPoint(0, 0)), at->size());
    }
    return region & window->rect();
}

struct HoverCheck {
    QStringList faults;
    // The places where the pointer changes the look of the window (its views that have a hover).
    int hovered = 0;
    int checked = 0;
    QStringList hoveredNames;
};

// At each place of the windows on show: the pointer enters while the window is active, the window
// goes to the background, the pointer leaves, the window comes back: it looks as before the entry.
// A window that the check closes (a pop-up that goes with its activation) is left out.
inline HoverCheck hoverCheck()
{
    HoverCheck check;
    for (const Place& place : places()) {
        QWidget* window = place.widget ? place.widget->window() : nullptr;
        if (!window || !window->isVisible() || window->windowType() == Qt::Popup) {
            continue;
        }
        makeActive(window);
        pointerLeaves(window);
        const QRect region = hoverRegion(place.widget);
        const QImage rest = window->grab(region).toImage();
        const QPoint at = place.widget->mapTo(window, place.at);
        pointerEnters(window, at);
        if (window->grab(region).toImage() != rest) {
            ++check.hovered;
            check.hoveredNames.append(place.name);
        }
        makeActive(nullptr);
        pointerLeaves(window);
        makeActive(window);
        ++check.checked;
        if (!window->isVisible()) {
            continue;
        }
        if (window->grab(region).toImage() != rest) {
            check.faults.append(place.name +
                                QStringLiteral(": keeps its hover look after the pointer left the inactive window"));
            // The next places start at rest: a clean entry and exit in the active window.
            pointerEnters(window, at);
            pointerLeaves(window);
        }
    }
    return check;
}

} // namespace pointer
